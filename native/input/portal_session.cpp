/*
 * Opens a combined RemoteDesktop and ScreenCast session as a chain of four portal requests:
 * create, select devices, select sources, start. Each step waits for its answer before the next is
 * sent, and the first failure ends the chain with a text for the caller. The session handle from
 * the first answer goes into each later request and into the close call when a later step fails.
 * The last answer supplies the granted devices and the streams that end up in the returned
 * PortalSession.
 */
#include "input/portal_session.h"

namespace mirrant {
namespace {

constexpr char kRemoteDesktop[] = "org.freedesktop.portal.RemoteDesktop";
constexpr char kScreenCast[] = "org.freedesktop.portal.ScreenCast";
// ScreenCast's source type for whole monitors.
constexpr std::uint32_t kSourceMonitor = 1;

// Merges `more` into a fresh dictionary beside the token. Ending `more` uses it up, so the
// caller's builder can't be filled again afterwards. The result is floating and is taken over by
// the argument tuple it is put in.
GVariant* options_with_token(const std::string& token, GVariantBuilder* more = nullptr) {
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&builder, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
  if (more != nullptr) {
    GVariant* extra = g_variant_builder_end(more);
    GVariantIter iter;
    g_variant_iter_init(&iter, extra);
    const char* key;
    GVariant* value;
    while (g_variant_iter_next(&iter, "{&sv}", &key, &value)) {
      g_variant_builder_add(&builder, "{sv}", key, value);
      // The iterator hands out a reference of its own for each value; the builder keeps another,
      // so this one must go.
      g_variant_unref(value);
    }
    // Frees the merged dictionary. It has to outlive the loop, because "{&sv}" yields keys that
    // point into it.
    g_variant_unref(g_variant_ref_sink(extra));
  }
  return g_variant_builder_end(&builder);
}

// A missing key and a value of another type both give nullopt. "&s" borrows the text from
// `results`, so it is copied before returning.
std::optional<std::string> string_result(GVariant* results, const char* key) {
  const char* text = nullptr;
  if (results == nullptr || !g_variant_lookup(results, key, "&s", &text)) return std::nullopt;
  return std::string(text);
}

std::optional<std::uint32_t> uint_result(GVariant* results, const char* key) {
  guint32 value = 0;
  if (results == nullptr || !g_variant_lookup(results, key, "u", &value)) return std::nullopt;
  return value;
}

// Runs one request; the text is `refused` unless the call failed outright.
std::optional<std::string> granted_or(std::variant<PortalResponse, std::string>& answer,
                                      const std::string& refused) {
  // Empty means go on. A failed call keeps its own text, while an answer with any nonzero code,
  // cancelled or otherwise ended, becomes `refused`.
  if (auto* error = std::get_if<std::string>(&answer)) return *error;
  if (std::get<PortalResponse>(answer).code != 0) return refused;
  return std::nullopt;
}

}  // namespace

std::vector<PortalStream> streams_from_results(GVariant* results) {
  std::vector<PortalStream> streams;
  GVariant* list =
      results == nullptr ? nullptr : g_variant_lookup_value(results, "streams", G_VARIANT_TYPE("a(ua{sv})"));
  // No results, no "streams" key and a value of another type all end here as an empty list.
  if (list == nullptr) return streams;
  GVariantIter iter;
  g_variant_iter_init(&iter, list);
  guint32 node = 0;
  GVariant* properties = nullptr;
  while (g_variant_iter_next(&iter, "(u@a{sv})", &node, &properties)) {
    PortalStream stream{.node = node};
    // A lookup that finds nothing leaves the fields at 0, so a stream without a position sits at
    // the origin and one without a size is dropped below.
    g_variant_lookup(properties, "position", "(ii)", &stream.x, &stream.y);
    g_variant_lookup(properties, "size", "(ii)", &stream.width, &stream.height);
    g_variant_unref(properties);
    // A stream of no size cannot place the pointer anywhere.
    if (stream.width > 0 && stream.height > 0) streams.push_back(stream);
  }
  g_variant_unref(list);
  return streams;
}

std::variant<PortalSession, std::string> open_portal_session(PortalRequests& requests,
                                                             const std::string& token_prefix) {
  int step = 0;
  // Counts up on each call: prefix "t" gives "t_1", "t_2" and so on. Callers store the result
  // because the same token must go into both the options and the request call; a second call would
  // give a different one.
  auto token = [&] { return token_prefix + "_" + std::to_string(++step); };

  GVariantBuilder create;
  g_variant_builder_init(&create, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&create, "{sv}", "session_handle_token",
                        g_variant_new_string((token_prefix + "_session").c_str()));
  std::string create_token = token();
  auto created =
      requests.request(kRemoteDesktop, "CreateSession",
                       g_variant_new("(@a{sv})", options_with_token(create_token, &create)), create_token);
  if (auto error = granted_or(created, "the RemoteDesktop portal refused the session")) return *error;
  auto handle = string_result(std::get<PortalResponse>(created).results.get(), "session_handle");
  if (!handle) return std::string("the RemoteDesktop portal gave no session handle");

  // For failures after this point only: before it there is no handle to close.
  auto fail = [&](std::string text) -> std::variant<PortalSession, std::string> {
    requests.close_session(*handle);
    return text;
  };

  GVariantBuilder devices;
  g_variant_builder_init(&devices, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&devices, "{sv}", "types", g_variant_new_uint32(kPortalKeyboard | kPortalPointer));
  std::string devices_token = token();
  auto selected = requests.request(
      kRemoteDesktop, "SelectDevices",
      g_variant_new("(o@a{sv})", handle->c_str(), options_with_token(devices_token, &devices)),
      devices_token);
  if (auto error = granted_or(selected, "the RemoteDesktop portal refused the keyboard and pointer"))
    return fail(*error);

  GVariantBuilder sources;
  g_variant_builder_init(&sources, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&sources, "{sv}", "types", g_variant_new_uint32(kSourceMonitor));
  // Lets more than one monitor be chosen, hence a list of streams in the result.
  g_variant_builder_add(&sources, "{sv}", "multiple", g_variant_new_boolean(TRUE));
  std::string sources_token = token();
  auto screens = requests.request(
      kScreenCast, "SelectSources",
      g_variant_new("(o@a{sv})", handle->c_str(), options_with_token(sources_token, &sources)),
      sources_token);
  if (auto error = granted_or(screens, "the ScreenCast portal refused the screens the pointer moves on"))
    return fail(*error);

  std::string start_token = token();
  auto started = requests.request(
      kRemoteDesktop, "Start",
      g_variant_new("(os@a{sv})", handle->c_str(), "", options_with_token(start_token)), start_token);
  // Checked by hand instead of through granted_or, since a user's refusal (code 1) gets a
  // different text from other endings.
  if (auto* error = std::get_if<std::string>(&started)) return fail(*error);
  const PortalResponse& response = std::get<PortalResponse>(started);
  if (response.code == 1) return fail("the host user declined remote interaction");
  if (response.code != 0) return fail("the RemoteDesktop portal could not start the session");
  // A missing "devices" counts as nothing granted. Both bits must be set and others are ignored: 1
  // & 3 is 1 and fails, 7 & 3 is 3 and passes.
  const std::uint32_t granted = uint_result(response.results.get(), "devices").value_or(0);
  if ((granted & (kPortalKeyboard | kPortalPointer)) != (kPortalKeyboard | kPortalPointer))
    return fail("the host user did not allow both the keyboard and the pointer");
  auto streams = streams_from_results(response.results.get());
  if (streams.empty()) return fail("the RemoteDesktop portal gave no screen for the pointer");
  // The session stays open on success; closing it is now up to the caller.
  return PortalSession{*handle, std::move(streams)};
}

}  // namespace mirrant
