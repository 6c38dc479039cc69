#pragma once

#include <array>
#include <string_view>

// What the app and the countdown service must agree on, written once for both.
namespace wire {

// A new countdown: a form-encoded POST to this path, with the key in this header.
inline constexpr std::string_view createPath = "/wizard/clockgen-CF_GPT.php";
inline constexpr std::string_view apiKeyHeader = "Api-Key";

// The new countdown's four fields, in the order the app sends them.
inline constexpr std::string_view nameField = "name_form";
inline constexpr std::string_view dateField = "date_form";
inline constexpr std::string_view timeField = "time_form";
inline constexpr std::string_view messageField = "message_form";
inline constexpr std::array<std::string_view, 4> countdownFields{nameField, dateField, timeField,
                                                                 messageField};

// The health check answers JSON whose member "service" holds this tag, so that a program that
// finds the port taken can tell whether the countdown service holds it.
inline constexpr std::string_view healthPath = "/healthz";
inline constexpr std::string_view serviceTag = "nortavel-service";

} // namespace wire
