// The hosting library's UTF conversions.
#include "container/text.h"

#include "platform/com/com.h"

namespace kivcontainer {

std::string ToUtf8(std::u16string_view s) { return Utf16ToUtf8(s); }
std::u16string ToUtf16(std::string_view s) { return Utf8ToUtf16(s); }

}  // namespace kivcontainer
