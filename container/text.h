// The hosting library's texts: the conversions between the UTF-8 a program
// speaks and the UTF-16 the controls speak.
#pragma once

#include <kivcontrol/container/export.h>

#include <string>
#include <string_view>

namespace kivcontainer {

// The platform's codec under short names (a lone surrogate becomes U+FFFD,
// UTF-8 having no way to hold it).
KIV_CONTAINER_API std::string ToUtf8(std::u16string_view s);
KIV_CONTAINER_API std::u16string ToUtf16(std::string_view s);

}  // namespace kivcontainer
