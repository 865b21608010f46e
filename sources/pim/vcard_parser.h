// ParseVcards: the cards of a vCard file (versions 2.1, 3.0 and 4.0) as lists of properties,
// with their values decoded to UTF-8 text (or bytes, for inline binary values).
//
// Lines are unfolded (continuation lines, and the soft line breaks of quoted-printable values),
// values are decoded by their ENCODING and CHARSET parameters (a declared charset is honoured
// or the value is reported, never reinterpreted as another), and the backslash escapes of 3.0
// and 4.0 are left for the caller to undo per component (UnescapeText, SplitComponents), since a
// structured value splits on unescaped separators. What cannot be read is not dropped: each card
// keeps its raw text, and a card with a fault (a line that is no property, a value that does
// not decode, a missing END) says so in `problems`. Text outside any card becomes a card of
// its own with no properties and a problem. Pure functions; safe from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zorvane::sources::pim {

struct VcardProperty {
  std::string group;  // "item1" of "item1.EMAIL", as written
  std::string name;   // upper case: "EMAIL", "X-ABLABEL"
  // Upper-case parameter names with their values as written (quotes removed, RFC 6868 "^"
  // escapes undone). The bare parameters of 2.1 ("HOME", "PREF") appear as TYPE.
  std::vector<std::pair<std::string, std::string>> params;
  // The value after ENCODING and CHARSET were applied: UTF-8 text, escapes still in place;
  // for base64 values, the decoded bytes.
  std::string value;
  bool binary = false;  // `value` holds bytes decoded from base64

  // Whether some TYPE parameter (or a 2.1 bare parameter) names `type`, case ignored; a TYPE
  // value may hold several types separated by commas.
  bool HasType(std::string_view type) const;
  // The first value of parameter `name` (upper case), or "".
  std::string Param(std::string_view name) const;
};

struct Vcard {
  std::string version;  // "2.1", "3.0", "4.0", or "" when the card names none
  std::vector<VcardProperty> properties;
  std::string raw;                    // the card's lines as they stood in the file
  std::vector<std::string> problems;  // empty when the card read cleanly
};

// Cards in file order. Input of any size and content is accepted.
std::vector<Vcard> ParseVcards(std::string_view data);

// Undoes the text escapes: "\n" and "\N" become a line break, "\\", "\,", "\;" and "\:" their
// character; an unknown escape keeps its character.
std::string UnescapeText(std::string_view text);
// Splits on an unescaped `separator` (';' for components, ',' for lists); the parts keep their
// escapes.
std::vector<std::string> SplitComponents(std::string_view text, char separator);

}  // namespace zorvane::sources::pim
