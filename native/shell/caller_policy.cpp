/*
 * Records the script contexts by id and judges them in accepts, which main_context also uses, so
 * both follow one rule.
 */
#include "caller_policy.h"

namespace mirrant {

void CallerPolicy::context_created(int id, std::string origin, std::string frame_id, bool is_default) {
  contexts_[id] = Context{std::move(origin), std::move(frame_id), is_default};
}

bool CallerPolicy::accepts(int context_id) const {
  const auto context = contexts_.find(context_id);
  // Until a main frame is set, every context is refused.
  if (context == contexts_.end() || main_frame_.empty()) return false;
  return context->second.is_default && context->second.frame_id == main_frame_ &&
         context->second.origin == origin_;
}

int CallerPolicy::main_context() const {
  for (const auto& [id, context] : contexts_) {
    if (accepts(id)) return id;
  }
  return 0;
}

std::string origin_of(std::string_view url) {
  const auto scheme = url.find("://");
  if (scheme == std::string_view::npos) return {};
  // Without a path, end is npos and substr keeps the whole URL.
  const auto end = url.find_first_of("/?#", scheme + 3);
  return std::string(url.substr(0, end));
}

}  // namespace mirrant
