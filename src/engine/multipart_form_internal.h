#pragma once

// Our multipart/form-data encoder (RFC 7578) and the small rules the body
// step and the sent-request snapshot share.

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quoll::engine {

struct FormPart {
    std::string name;
    std::optional<std::string> file_name;
    std::string content_type; // empty: the part has no Content-Type line
    std::string data;
};

// A fresh boundary from the system's secure random source; it never occurs
// in the parts in practice (RFC 2046 §5.1.1 asks for that, not for a scan).
[[nodiscard]] std::string random_boundary();

// The whole body: every part framed by "--boundary" lines with CR LF line
// ends, closed by "--boundary--" and CR LF.
[[nodiscard]] std::string encode_multipart(std::string_view boundary, std::span<const FormPart> parts);

// The file name a file part announces: the last component of the path when
// there is one and it is valid UTF-8, else "file".
[[nodiscard]] std::string part_file_name(std::string_view path);

// RFC 9110 §8.3.1: type "/" subtype *( OWS ";" OWS parameter ).
[[nodiscard]] bool is_media_type(std::string_view text);

}
