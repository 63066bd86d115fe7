// Input for the GNOME host's tests, typed "by the host user": mutter's own
// remote-desktop interface, which asks nobody, answers the system dialogs
// the portal shows. Reads one command a line on stdin and prints "ok" or
// "error TEXT" for each:
//   key NAME...   presses and releases each XKB keysym name (or chord,
//                 "Alt_L+s") in turn
//   click X Y     moves the pointer to a point of the monitor and clicks left
// The session stays open until stdin ends.
#include <gio/gio.h>
#include <stdio.h>
#include <string.h>
#include <xkbcommon/xkbcommon.h>

static GDBusConnection* bus;
static const char* session;
static char* stream;

static GVariant* call(const char* name, const char* path, const char* interface, const char* method,
                      GVariant* parameters, GError** error) {
  return g_dbus_connection_call_sync(bus, name, path, interface, method, parameters, NULL,
                                     G_DBUS_CALL_FLAGS_NONE, 10000, NULL, error);
}

static gboolean session_call(const char* method, GVariant* parameters, GError** error) {
  GVariant* reply = call("org.gnome.Mutter.RemoteDesktop", session, "org.gnome.Mutter.RemoteDesktop.Session",
                         method, parameters, error);
  if (reply) g_variant_unref(reply);
  return reply != NULL;
}

// A remote-desktop session with a screen cast of the primary monitor, whose
// stream absolute pointer positions refer to.
static gboolean open_session(GError** error) {
  GVariant* reply = call("org.gnome.Mutter.RemoteDesktop", "/org/gnome/Mutter/RemoteDesktop",
                         "org.gnome.Mutter.RemoteDesktop", "CreateSession", NULL, error);
  if (!reply) return FALSE;
  g_variant_get(reply, "(o)", &session);
  g_variant_unref(reply);
  GVariant* id = call("org.gnome.Mutter.RemoteDesktop", session, "org.freedesktop.DBus.Properties", "Get",
                      g_variant_new("(ss)", "org.gnome.Mutter.RemoteDesktop.Session", "SessionId"), error);
  if (!id) return FALSE;
  GVariant* boxed;
  g_variant_get(id, "(v)", &boxed);
  GVariantBuilder properties;
  g_variant_builder_init(&properties, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&properties, "{sv}", "remote-desktop-session-id", boxed);
  g_variant_unref(id);
  reply = call("org.gnome.Mutter.ScreenCast", "/org/gnome/Mutter/ScreenCast", "org.gnome.Mutter.ScreenCast",
               "CreateSession", g_variant_new("(a{sv})", &properties), error);
  if (!reply) return FALSE;
  const char* cast;
  g_variant_get(reply, "(&o)", &cast);
  GVariant* recorded =
      call("org.gnome.Mutter.ScreenCast", cast, "org.gnome.Mutter.ScreenCast.Session", "RecordMonitor",
           g_variant_new("(s@a{sv})", "", g_variant_new_array(G_VARIANT_TYPE("{sv}"), NULL, 0)), error);
  g_variant_unref(reply);
  if (!recorded) return FALSE;
  g_variant_get(recorded, "(o)", &stream);
  g_variant_unref(recorded);
  return session_call("Start", NULL, error);
}

static gboolean key(const char* name, gboolean pressed, GError** error) {
  xkb_keysym_t keysym = xkb_keysym_from_name(name, XKB_KEYSYM_NO_FLAGS);
  if (keysym == XKB_KEY_NoSymbol) {
    g_set_error(error, G_IO_ERROR, G_IO_ERROR_INVALID_ARGUMENT, "unknown key %s", name);
    return FALSE;
  }
  return session_call("NotifyKeyboardKeysym", g_variant_new("(ub)", keysym, pressed), error);
}

// Each word is one key or a chord ("Alt_L+s"): pressed in order, released
// in reverse.
static gboolean press_keys(char** words, GError** error) {
  for (char** word = words; *word; ++word) {
    if (!**word) continue;
    char** chord = g_strsplit(*word, "+", -1);
    guint count = g_strv_length(chord), pressed = 0;
    gboolean done = TRUE;
    while (done && pressed < count) done = key(chord[pressed++], TRUE, error);
    while (pressed > 0) {
      --pressed;
      if (done) done = key(chord[pressed], FALSE, error);
    }
    g_strfreev(chord);
    if (!done) return FALSE;
    g_usleep(80000);
  }
  return TRUE;
}

static gboolean click(double x, double y, GError** error) {
  const int left = 0x110;
  if (!session_call("NotifyPointerMotionAbsolute", g_variant_new("(sdd)", stream, x, y), error)) return FALSE;
  // A press that comes with the motion reaches no surface: mutter finds the
  // surface under the pointer only on a later frame, which on a busy
  // machine takes a while.
  g_usleep(300000);
  return session_call("NotifyPointerButton", g_variant_new("(ib)", left, TRUE), error) &&
         session_call("NotifyPointerButton", g_variant_new("(ib)", left, FALSE), error);
}

int main(void) {
  GError* error = NULL;
  bus = g_bus_get_sync(G_BUS_TYPE_SESSION, NULL, &error);
  if (!bus || !open_session(&error)) {
    printf("error %s\n", error->message);
    return 1;
  }
  printf("ready\n");
  fflush(stdout);
  char line[1024];
  while (fgets(line, sizeof line, stdin)) {
    line[strcspn(line, "\n")] = 0;
    char** words = g_strsplit(line, " ", -1);
    gboolean done = FALSE;
    double x, y;
    if (words[0] && strcmp(words[0], "key") == 0) {
      done = press_keys(words + 1, &error);
    } else if (words[0] && strcmp(words[0], "click") == 0 && sscanf(line, "click %lf %lf", &x, &y) == 2) {
      done = click(x, y, &error);
    } else {
      g_set_error(&error, G_IO_ERROR, G_IO_ERROR_INVALID_ARGUMENT, "unknown command: %s", line);
    }
    g_strfreev(words);
    if (done) {
      printf("ok\n");
    } else {
      printf("error %s\n", error->message);
      g_clear_error(&error);
    }
    fflush(stdout);
  }
  session_call("Stop", NULL, NULL);
  return 0;
}
