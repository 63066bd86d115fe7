#pragma once

#include <chrono>
#include <memory>
#include <string>

typedef struct _XDisplay Display;

namespace mirrant::testing {

// A window on an X display that holds the keyboard focus and reads what each
// KeyPress types, through an input context as an ordinary application does
// (Xutf8LookupString), so the keymap, levels and modifiers all play their part.
class XKeyReader {
 public:
  // Null when the display, the window or the input context cannot be had.
  static std::unique_ptr<XKeyReader> open(const char* display_name);
  ~XKeyReader();

  // Reads events until `text` has arrived in total or `timeout` passed;
  // returns everything typed so far (and forgets it).
  std::string read_until(const std::string& text, std::chrono::milliseconds timeout);
  // Reads whatever is pending now and for `settle` more.
  std::string read_for(std::chrono::milliseconds settle);

  Display* display() const { return display_; }

 private:
  struct Parts;
  explicit XKeyReader(std::unique_ptr<Parts> parts);
  void pump();

  std::unique_ptr<Parts> parts_;
  Display* display_;
  std::string typed_;
};

}  // namespace mirrant::testing
