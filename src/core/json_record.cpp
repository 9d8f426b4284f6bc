#include "core/json_record.h"

#include <algorithm>

namespace oz::core::json_record_detail {

void keepUnknown(JsonMembers& unknown, const JsonMember& member) {
  // A later duplicate wins, as for known fields, and the file is never written with a key twice.
  auto it = std::ranges::find(unknown, member.key, &JsonMember::key);
  if (it != unknown.end()) {
    it->value = member.value;
  } else {
    unknown.push_back(member);
  }
}

std::string fieldPath(std::string_view path, std::string_view name) {
  std::string where;
  where.reserve(path.size() + 1 + name.size());
  where.append(path).append(".").append(name);
  return where;
}

}  // namespace oz::core::json_record_detail
