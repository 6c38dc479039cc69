/*
 * Turns what an operator typed into a bare countdown ID in lowercase, by its text alone. Text
 * without an http or https scheme must be the ID itself. A URL is cut to its path and then to what
 * follows the last page prefix, and both ways end in the digit check of idText.
 */
#include "admin/countdown_reference.h"

#include <algorithm>

namespace service {
namespace {

constexpr std::string_view pagePrefix = "/countdown/";

std::optional<std::string> idText(std::string_view text) {
    if (text.size() != 32 && text.size() != 40) {
        return std::nullopt;
    }
    std::string id;
    for (const char c : text) {
        const char lower = c >= 'A' && c <= 'F' ? static_cast<char>(c - 'A' + 'a') : c;
        if ((lower < '0' || lower > '9') && (lower < 'a' || lower > 'f')) {
            return std::nullopt;
        }
        id += lower;
    }
    return id;
}

} // namespace

std::optional<std::string> countdownIdOf(std::string_view reference) {
    if (!reference.starts_with("http://") && !reference.starts_with("https://")) {
        return idText(reference);
    }
    std::string_view rest = reference.substr(reference.find("//") + 2);
    const std::size_t pathStart = rest.find('/');
    if (pathStart == std::string_view::npos) {
        return std::nullopt;
    }
    std::string_view path = rest.substr(pathStart);
    // The query goes first, so that a prefix inside it is never found; without one, min keeps the
    // whole path.
    path = path.substr(0, std::min(path.find_first_of("?#"), path.size()));
    // The public URL may put the pages below a path of its own.
    const std::size_t page = path.rfind(pagePrefix);
    if (page == std::string_view::npos) {
        return std::nullopt;
    }
    std::string_view id = path.substr(page + pagePrefix.size());
    // One suffix at most is dropped: "ID.ics/download" keeps its ".ics" and then fails the length
    // check.
    for (const std::string_view suffix : {".ics", "/download"}) {
        if (id.ends_with(suffix)) {
            id.remove_suffix(suffix.size());
            break;
        }
    }
    return idText(id);
}

} // namespace service
