// The native host: registers the commands with their managed state, then
// hands the main thread to the window shell until the window closes.
#include "app_commands.h"
#include "host_entry.h"

int main(int argc, char** argv) {
  return mirrant::host_main(argc, argv, mirrant::create_app_commands());
}
