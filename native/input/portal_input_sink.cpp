/*
 * Injects input through the desktop's RemoteDesktop portal over the D-Bus session bus. prepare()
 * starts a thread that opens a portal session, which may wait minutes for the host user; until it
 * succeeds, send() fails at once with the current reason. Once open, each record goes through the
 * translator to the devices, which make blocking portal calls. A refused call drops the session,
 * and the next prepare() asks again. One mutex guards the state that the opening thread and the
 * callers share.
 */
#include "input/portal_input_sink.h"

#include "input/portal_input_devices.h"
#include "input/portal_session.h"
#include "input/wayland_input_translator.h"
#include "input/wayland_keymap.h"

#include <gio/gio.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>

namespace mirrant {
namespace {

constexpr char kPortalName[] = "org.freedesktop.portal.Desktop";
constexpr char kPortalPath[] = "/org/freedesktop/portal/desktop";
constexpr char kRemoteDesktop[] = "org.freedesktop.portal.RemoteDesktop";
// The portal answers the setup steps at once; Start waits for the host user.
constexpr auto kStepTimeout = std::chrono::seconds(20);
constexpr auto kAnswerTimeout = std::chrono::minutes(5);
// The limit for each D-Bus call, not for the user's answer. send() holds the sink's mutex while it
// waits, so this also bounds how long one call can hold up other users of the sink.
constexpr int kCallTimeoutMs = 5000;

// The request object's path: the caller's unique name without the colon,
// dots as underscores, then the token.
std::string request_path(GDBusConnection* bus, const std::string& token) {
  // Skips the leading colon of the unique name. With the name ":1.42" and the token "t1", the path
  // ends in "/request/1_42/t1".
  std::string sender = g_dbus_connection_get_unique_name(bus) + 1;
  for (char& c : sender)
    if (c == '.') c = '_';
  return std::string(kPortalPath) + "/request/" + sender + "/" + token;
}

// Makes the setup calls of a session. It borrows both the bus and the stop flag, so they must
// outlive it.
class BusPortalRequests : public PortalRequests {
 public:
  BusPortalRequests(GDBusConnection* bus, const std::atomic<bool>& stopping)
      : bus_(bus), stopping_(stopping) {}

  std::variant<PortalResponse, std::string> request(const std::string& interface, const std::string& method,
                                                    GVariant* parameters, const std::string& token) override {
    // Parameters may arrive with a floating reference, which the D-Bus call would consume. Sinking
    // it first keeps the variant alive under `owned` for the whole method.
    g_variant_ref_sink(parameters);
    VariantRef owned(parameters);
    struct Answer {
      bool received = false;
      PortalResponse response;
    } answer;
    // Subscribed before the call, so an answer that comes quickly is not missed.
    const guint subscription = g_dbus_connection_signal_subscribe(
        bus_, kPortalName, "org.freedesktop.portal.Request", "Response", request_path(bus_, token).c_str(),
        nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const char*, const char*, const char*, const char*, GVariant* body,
           gpointer data) {
          auto* answer = static_cast<Answer*>(data);
          // The `@a{sv}` format yields a new reference to the results, which goes into VariantRef.
          // A response with a nonzero code is still returned as a response, leaving the caller to
          // judge it.
          guint32 code = 2;
          GVariant* results = nullptr;
          g_variant_get(body, "(u@a{sv})", &code, &results);
          answer->response = {code, VariantRef(results)};
          answer->received = true;
        },
        &answer, nullptr);
    GError* error = nullptr;
    // The reply is just the request's object path; the real outcome comes later in the Response
    // signal.
    GVariant* reply = g_dbus_connection_call_sync(bus_, kPortalName, kPortalPath, interface.c_str(),
                                                  method.c_str(), parameters, G_VARIANT_TYPE("(o)"),
                                                  G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &error);
    if (reply == nullptr) {
      // The handler writes to `answer` on this stack frame through a raw pointer, so each way out
      // must unsubscribe first.
      g_dbus_connection_signal_unsubscribe(bus_, subscription);
      g_error_free(error);
      return interface == kRemoteDesktop ? "the RemoteDesktop portal is not available"
                                         : "the ScreenCast portal is not available";
    }
    g_variant_unref(reply);
    const auto deadline =
        std::chrono::steady_clock::now() + (method == "Start" ? kAnswerTimeout : kStepTimeout);
    // GDBus delivers the signal to the context that was the thread's default when subscribing, so
    // this loop must iterate that same context. open() installs one for its thread.
    GMainContext* context = g_main_context_get_thread_default();
    while (!answer.received && !stopping_ && std::chrono::steady_clock::now() < deadline) {
      // The iteration does not block, and an idle round sleeps 20 ms. A blocking iteration would
      // not wake up for `stopping_` or the deadline, and the destructor would then be stuck in its
      // join.
      if (!g_main_context_iteration(context, FALSE)) g_usleep(20'000);
    }
    g_dbus_connection_signal_unsubscribe(bus_, subscription);
    if (!answer.received) return std::string("the RemoteDesktop portal did not answer");
    return std::move(answer.response);
  }

  // Sent without waiting for a reply or reporting a failure. The sink's destructor flushes the bus
  // so that the message still leaves the process.
  void close_session(const std::string& handle) override {
    g_dbus_connection_call(bus_, kPortalName, handle.c_str(), "org.freedesktop.portal.Session", "Close",
                           nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, nullptr,
                           nullptr);
  }

 private:
  GDBusConnection* bus_;
  const std::atomic<bool>& stopping_;
};

// Sends the events of one open session, named by its object path in every call. The bus is
// borrowed from the sink.
class BusPortalCalls : public PortalInputCalls {
 public:
  BusPortalCalls(GDBusConnection* bus, std::string session) : bus_(bus), session_(std::move(session)) {}

  std::optional<std::string> pointer_motion_absolute(std::uint32_t stream, double x, double y) override {
    return call("NotifyPointerMotionAbsolute",
                g_variant_new("(o@a{sv}udd)", session_.c_str(), no_options(), stream, x, y));
  }
  std::optional<std::string> pointer_button(std::int32_t button, bool pressed) override {
    return call("NotifyPointerButton",
                g_variant_new("(o@a{sv}iu)", session_.c_str(), no_options(), button, pressed ? 1u : 0u));
  }
  std::optional<std::string> pointer_axis_discrete(std::uint32_t axis, std::int32_t steps) override {
    return call("NotifyPointerAxisDiscrete",
                g_variant_new("(o@a{sv}ui)", session_.c_str(), no_options(), axis, steps));
  }
  std::optional<std::string> keyboard_keycode(std::int32_t code, bool pressed) override {
    return call("NotifyKeyboardKeycode",
                g_variant_new("(o@a{sv}iu)", session_.c_str(), no_options(), code, pressed ? 1u : 0u));
  }
  std::optional<std::string> keyboard_keysym(std::int32_t keysym, bool pressed) override {
    return call("NotifyKeyboardKeysym",
                g_variant_new("(o@a{sv}iu)", session_.c_str(), no_options(), keysym, pressed ? 1u : 0u));
  }

 private:
  // Returns a floating variant, which the enclosing g_variant_new takes over. The D-Bus call in
  // turn consumes that tuple, so neither needs an unref.
  static GVariant* no_options() { return g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0); }

  // Waits for the reply, so the event has taken effect when send() returns,
  // as with the other backends.
  std::optional<std::string> call(const char* method, GVariant* parameters) {
    GError* error = nullptr;
    GVariant* reply =
        g_dbus_connection_call_sync(bus_, kPortalName, kPortalPath, kRemoteDesktop, method, parameters,
                                    nullptr, G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &error);
    if (reply == nullptr) {
      g_error_free(error);
      return std::string("the RemoteDesktop portal refused the input event");
    }
    g_variant_unref(reply);
    return std::nullopt;
  }

  GDBusConnection* bus_;
  std::string session_;
};

// Opens the session on a thread of its own, since the host user's answer
// may take a while, and takes events once it is open.
class PortalInputSink : public InputSink {
 public:
  PortalInputSink(GDBusConnection* bus, std::unique_ptr<XkbKeymap> positions)
      : bus_(bus),
        positions_(std::move(positions)),
        translator_([this](unsigned long keysym) { return positions_->evdev_code_for(keysym); }) {}

  ~PortalInputSink() override {
    // The flag goes first so that a waiting request gives up, and the join comes before the lock
    // because open() takes the same mutex at its end; joining while holding it would deadlock.
    stopping_ = true;
    if (opener_.joinable()) opener_.join();
    std::lock_guard lock(mutex_);
    // A session that was opened just before the stop is stored by then, so it gets closed here as
    // well.
    if (session_) BusPortalRequests(bus_, stopping_).close_session(session_->handle);
    g_dbus_connection_flush_sync(bus_, nullptr, nullptr);
    g_object_unref(bus_);
  }

  void prepare() override {
    std::lock_guard lock(mutex_);
    // Repeated grants of control are harmless: an open session is reused, and a question still
    // pending is not asked twice.
    if (session_ || opening_) return;
    // A finished thread must be joined before `opener_` is assigned, or std::thread terminates the
    // process. Joining under the lock cannot deadlock here: `opening_` is false, so the old thread
    // has already released the mutex for the last time.
    if (opener_.joinable()) opener_.join();
    opening_ = true;
    last_error_.reset();
    opener_ = std::thread([this] { open(); });
  }

  std::optional<InputError> send(const InputRecord& record) override {
    // open() does not hold this mutex while the user decides, so a record sent in that time is
    // refused immediately instead of waiting.
    std::lock_guard lock(mutex_);
    if (!session_) {
      if (opening_) return InputError::Os("waiting for the host user to allow remote interaction");
      return InputError::Os(last_error_.value_or("remote interaction has not been asked for yet"));
    }
    // An error from the translator itself leaves the session open; just an error kept by the
    // devices ends it.
    if (auto error = translator_.apply(record, devices_->layout(), *devices_)) return error;
    if (auto refused = devices_->take_error()) {
      // The portal refuses events of a session it has closed (the host user
      // stopped sharing from the system's own menu): the next grant of
      // control asks again.
      forget_session(*refused);
      return InputError::Os(*refused);
    }
    return std::nullopt;
  }

 private:
  void open() {
    // A private context makes the portal's signals arrive on this thread, where request() iterates
    // it, and not in the process's main loop. The pop must happen on the same thread, before the
    // last unref.
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    auto result = [&] {
      BusPortalRequests requests(bus_, stopping_);
      // The counter gives each attempt its own token, such as "mirrant_1234_1" and then
      // "mirrant_1234_2". It needs no lock because prepare() joins the previous opener before
      // starting another.
      return open_portal_session(
          requests, "mirrant_" + std::to_string(getpid()) + "_" + std::to_string(++sessions_opened_));
    }();
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
    std::lock_guard lock(mutex_);
    // Cleared under the same lock that stores the outcome, so send() cannot see a finished attempt
    // without its session or error.
    opening_ = false;
    // The host's log says how the question ended, since the page keeps
    // injection errors to itself.
    if (auto* error = std::get_if<std::string>(&result)) {
      std::fprintf(stderr, "remote interaction through the RemoteDesktop portal: %s\n", error->c_str());
      last_error_ = *error;
      return;
    }
    session_ = std::move(std::get<PortalSession>(result));
    std::fprintf(stderr, "remote interaction through the RemoteDesktop portal: allowed on %zu screen(s)\n",
                 session_->streams.size());
    // `devices_` keeps a reference to `*calls_`, so the calls must be created first.
    calls_ = std::make_unique<BusPortalCalls>(bus_, session_->handle);
    devices_ = std::make_unique<PortalInputDevices>(session_->streams, *calls_);
  }

  void forget_session(const std::string& why) {
    BusPortalRequests(bus_, stopping_).close_session(session_->handle);
    // Released in the reverse order of creation, as the devices refer to the calls. With
    // `session_` empty, prepare() will open a new one, and until then send() reports `why`.
    devices_.reset();
    calls_.reset();
    session_.reset();
    last_error_ = why;
  }

  // The sink owns this reference, and the destructor gives it back.
  GDBusConnection* bus_;
  std::unique_ptr<XkbKeymap> positions_;
  WaylandInputTranslator translator_;
  // Atomic because the opening thread polls it without taking the mutex.
  std::atomic<bool> stopping_ = false;
  std::mutex mutex_;
  std::thread opener_;
  bool opening_ = false;
  int sessions_opened_ = 0;
  std::optional<std::string> last_error_;
  std::optional<PortalSession> session_;
  std::unique_ptr<BusPortalCalls> calls_;
  std::unique_ptr<PortalInputDevices> devices_;
};

}  // namespace

// Returns null when there is no session bus, which lets the caller tell that case from a sink that
// refuses events. The bus reference passes to the sink on success and is released here if the
// keymap fails. The "us" keymap serves to look up the key position for a keysym.
std::unique_ptr<InputSink> create_portal_input_sink() {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (bus == nullptr) return nullptr;
  auto positions = XkbKeymap::compile("us");
  if (!positions) {
    g_object_unref(bus);
    return std::make_unique<UnavailableInputSink>("cannot compile an XKB keymap");
  }
  return std::make_unique<PortalInputSink>(bus, std::move(positions));
}

}  // namespace mirrant
