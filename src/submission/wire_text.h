#pragma once

#include "wire/countdown_api.h"

#include <QString>

#include <string_view>

namespace submission {

// A name of the wire contract as Qt text; they are all ASCII.
inline QString wireText(std::string_view name) {
    return QString::fromLatin1(name.data(), static_cast<qsizetype>(name.size()));
}

} // namespace submission
