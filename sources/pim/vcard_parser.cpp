/*
 * Turns the bytes of a vCard file into a list of cards, each with its decoded properties, its raw
 * text and a list of problems, so that damaged input is reported instead of dropped. ParseVcards
 * brings the input to UTF-8 if a byte order mark says UTF-16, and LogicalLines undoes the folding.
 * Each line inside a card then goes through ParseContentLine, which cuts it up, and DecodeValue,
 * which undoes its encoding and charset. Finish runs once per card, after its last property,
 * because it depends on the version. Backslash escapes stay in the values; UnescapeText and
 * SplitComponents handle those afterwards.
 */
#include "sources/pim/vcard_parser.h"

#include <algorithm>

#include "sources/pim/pim_text.h"

namespace zorvane::sources::pim {
namespace {

// `raw` points into the buffer given to LogicalLines, so a Line is usable only as long as that
// buffer lives.
struct Line {
  std::string text;       // the logical line, unfolded
  std::size_t first = 0;  // its first physical line's number, from 1
  std::string_view raw;   // its physical lines as they stand in the input
};

bool IsBlank(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c == ' ' || c == '\t'; });
}

// The part of a content line before its value (name and parameters), upper case.
std::string Head(std::string_view line) {
  // A line without a colon counts as head in full.
  std::size_t colon = line.find(':');
  return Upper(line.substr(0, colon == std::string_view::npos ? line.size() : colon));
}

// A blank line is refused first, since all_of would accept it and a blank line has to end a base64
// value.
bool IsBase64Text(std::string_view s) {
  if (IsBlank(s)) return false;
  return std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
           c == '/' || c == '=' || c == ' ' || c == '\t';
  });
}

// Physical lines (CRLF, LF or CR) joined into logical ones.
std::vector<Line> LogicalLines(std::string_view data) {
  std::vector<Line> lines;
  std::size_t pos = 0;
  std::size_t number = 0;
  // Set from the head of the newest logical line, so it stays on while unindented pieces are
  // appended and is worked out again when a new line starts.
  bool base64_run = false;  // the line is a 2.1 base64 value that may go on unindented
  while (pos < data.size()) {
    std::size_t end = data.find_first_of("\r\n", pos);
    std::size_t next;
    if (end == std::string_view::npos) {
      end = data.size();
      next = end;
    } else if (data[end] == '\r' && end + 1 < data.size() && data[end + 1] == '\n') {
      next = end + 2;
    } else {
      next = end + 1;
    }
    std::string_view physical = data.substr(pos, end - pos);
    // Counts physical lines, so a problem in a folded property is reported at the line where the
    // property begins.
    ++number;
    const char* raw_begin = data.data() + pos;
    const char* raw_end = data.data() + next;
    pos = next;

    if (!lines.empty()) {
      Line& last = lines.back();
      // A quoted-printable value goes on after a final "=". This is tested before the indentation
      // rule because a leading space on the next line is then part of the text: "ab=" followed by
      // " cd" gives "ab cd", not "abcd".
      const bool qp_soft_break = !last.text.empty() && last.text.back() == '=' &&
                                 Head(last.text).find("QUOTED-PRINTABLE") != std::string::npos;
      if (qp_soft_break) {
        last.text.pop_back();
        last.text.append(physical);
      } else if (!physical.empty() && (physical[0] == ' ' || physical[0] == '\t')) {
        // Exactly one space or tab is the fold mark; further blanks belong to the value.
        last.text.append(physical.substr(1));
      } else if (base64_run && IsBase64Text(physical) && physical.find(':') == physical.npos) {
        last.text.append(physical);
      } else {
        lines.push_back({std::string(physical), number, {}});
        const std::string head = Head(physical);
        base64_run = head.find("BASE64") != std::string::npos;
        lines.back().raw =
            std::string_view(raw_begin, static_cast<std::size_t>(raw_end - raw_begin));
        continue;
      }
      // Physical lines follow each other without gaps in the input, so moving the end of the view
      // is enough to take in the joined line and its line break.
      last.raw =
          std::string_view(last.raw.data(), static_cast<std::size_t>(raw_end - last.raw.data()));
      continue;
    }
    lines.push_back({std::string(physical), number, {}});
    base64_run = Head(physical).find("BASE64") != std::string::npos;
    lines.back().raw = std::string_view(raw_begin, static_cast<std::size_t>(raw_end - raw_begin));
  }
  return lines;
}

bool IsNameChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_';
}

// "^n", "^^" and "^'" in a parameter value (vCard 4.0).
std::string UndoCaretEscapes(std::string_view v) {
  std::string out;
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (v[i] == '^' && i + 1 < v.size()) {
      char n = v[i + 1];
      if (n == 'n' || n == 'N') {
        out += '\n';
        ++i;
        continue;
      }
      if (n == '^') {
        out += '^';
        ++i;
        continue;
      }
      if (n == '\'') {
        out += '"';
        ++i;
        continue;
      }
    }
    out += v[i];
  }
  return out;
}

// Parses one content line; false with `why` when it is none.
bool ParseContentLine(std::string_view line, VcardProperty* p, std::string* why) {
  // Dots are taken with the name here and separated below: "item1.EMAIL;TYPE=work:a@b" gives group
  // "item1", name "EMAIL", one TYPE parameter and the value "a@b". On failure `p` may be partly
  // filled, and the caller discards it.
  std::size_t i = 0;
  while (i < line.size() && (IsNameChar(line[i]) || line[i] == '.')) ++i;
  std::string_view name = line.substr(0, i);
  if (name.empty() || i == line.size() || (line[i] != ';' && line[i] != ':')) {
    *why = "not a property line";
    return false;
  }
  if (std::size_t dot = name.rfind('.'); dot != std::string_view::npos) {
    p->group = std::string(name.substr(0, dot));
    name = name.substr(dot + 1);
  }
  if (name.empty()) {
    *why = "a property without a name";
    return false;
  }
  p->name = Upper(name);
  while (i < line.size() && line[i] == ';') {
    ++i;
    std::size_t start = i;
    while (i < line.size() && line[i] != '=' && line[i] != ';' && line[i] != ':') ++i;
    std::string param = Upper(Trim(line.substr(start, i - start)));
    if (i < line.size() && line[i] == '=') {
      ++i;
      std::string value;
      while (i < line.size() && line[i] != ';' && line[i] != ':') {
        // Inside quotes ";" and ":" are ordinary characters, so the scan jumps to the closing
        // quote and only the text between the quotes is kept.
        if (line[i] == '"') {
          std::size_t close = line.find('"', i + 1);
          if (close == std::string_view::npos) {
            *why = "a parameter's quoted value has no closing quote";
            return false;
          }
          value.append(line.substr(i + 1, close - i - 1));
          i = close + 1;
        } else {
          value.push_back(line[i++]);
        }
      }
      if (!param.empty()) p->params.emplace_back(param, value);
    } else if (!param.empty()) {
      // A bare parameter, as in "TEL;HOME;VOICE:", has no name of its own. Encoding words are
      // filed under ENCODING, where DecodeValue looks for them, and the rest under TYPE, where
      // HasType does.
      if (param == "QUOTED-PRINTABLE" || param == "BASE64" || param == "8BIT" || param == "7BIT") {
        p->params.emplace_back("ENCODING", param);
      } else {
        p->params.emplace_back("TYPE", param);
      }
    }
  }
  if (i >= line.size() || line[i] != ':') {
    *why = "a property line without a value";
    return false;
  }
  p->value = std::string(line.substr(i + 1));
  return true;
}

// Applies ENCODING and CHARSET; false with `why` when the value does not decode (it is then
// kept as readable as it can be).
bool DecodeValue(VcardProperty* p, std::string* why) {
  // The transfer encoding is undone before the charset, because the charset describes the decoded
  // bytes: "=E9" first becomes the byte E9, which ISO-8859-1 then turns into "é".
  const std::string encoding = Upper(p->Param("ENCODING"));
  bool ok = true;
  if (encoding == "QUOTED-PRINTABLE") {
    bool clean = true;
    p->value = DecodeQuotedPrintable(p->value, &clean);
    if (!clean) {
      *why = "a malformed quoted-printable escape";
      ok = false;
    }
  } else if (encoding == "BASE64" || encoding == "B") {
    if (auto bytes = DecodeBase64(p->value)) {
      p->value.assign(bytes->begin(), bytes->end());
      // Decoded bytes may be a picture or other data, so the return skips the charset steps, which
      // would alter them.
      p->binary = true;
      return true;
    }
    *why = "a base64 value that does not decode";
    p->value = ValidUtf8(p->value);
    return false;
  }
  const std::string charset = p->Param("CHARSET");
  if (!charset.empty()) {
    if (auto text = ConvertToUtf8(p->value, charset)) {
      p->value = std::move(*text);
    } else {
      *why = "text that is not valid " + charset + " (invalid bytes shown as U+FFFD)";
      p->value = ValidUtf8(p->value);
      ok = false;
    }
  } else if (!IsValidUtf8(p->value)) {
    // No charset declared and not UTF-8: the default of older writers, Windows-1252.
    if (auto text = ConvertToUtf8(p->value, "WINDOWS-1252")) {
      p->value = std::move(*text);
    } else {
      p->value = ValidUtf8(p->value);
    }
  }
  return ok;
}

std::string Shorten(std::string_view s) {
  // The cut counts bytes and may fall inside a multi-byte character, hence ValidUtf8.
  std::string out = ValidUtf8(s.substr(0, 60));
  if (s.size() > 60) out += "...";
  return out;
}

// Needs the complete property list, since VERSION may stand after properties that carry
// parameters. With several VERSION lines the last one counts. Before 4.0 a caret is plain text and
// stays.
void Finish(Vcard* card) {
  for (const VcardProperty& p : card->properties) {
    if (p.name == "VERSION") card->version = Trim(p.value);
  }
  if (card->version == "4.0") {
    for (VcardProperty& p : card->properties) {
      for (auto& [name, value] : p.params) value = UndoCaretEscapes(value);
    }
  }
}

}  // namespace

// Accepts both repeated parameters and lists, so "TYPE=home;TYPE=work" and "TYPE=home,work" each
// match "WORK"; case is ignored.
bool VcardProperty::HasType(std::string_view type) const {
  const std::string wanted = Upper(type);
  for (const auto& [name, value] : params) {
    if (name != "TYPE") continue;
    for (const std::string& t : SplitComponents(value, ',')) {
      if (Upper(Trim(t)) == wanted) return true;
    }
  }
  return false;
}

// The first match wins and a missing parameter gives an empty string. Names are stored in upper
// case and compared exactly, so `name` must be upper case.
std::string VcardProperty::Param(std::string_view name) const {
  for (const auto& [n, v] : params) {
    if (n == name) return v;
  }
  return {};
}

std::vector<Vcard> ParseVcards(std::string_view data) {
  std::string converted;
  if (data.size() >= 3 && data.substr(0, 3) == "\xEF\xBB\xBF") {
    data.remove_prefix(3);
  } else if (data.size() >= 2 &&
             (data.substr(0, 2) == "\xFF\xFE" || data.substr(0, 2) == "\xFE\xFF")) {
    if (auto text = ConvertToUtf8(data, "UTF-16")) {
      converted = std::move(*text);
      if (converted.size() >= 3 && converted.substr(0, 3) == "\xEF\xBB\xBF") converted.erase(0, 3);
      // From here on the line views and `card_begin` point into `converted`, which must stay
      // unchanged until parsing ends. The raw text of such cards is therefore UTF-8. If the
      // conversion fails, the input is parsed as it stands.
      data = converted;
    }
  }
  std::vector<Vcard> cards;
  Vcard stray;  // text outside any card
  Vcard card;
  bool inside = false;
  int depth = 0;            // nested cards (the AGENT of 2.1) inside the current one
  std::string nested_text;  // a nested card's lines, kept as a property of the outer one
  const char* card_begin = nullptr;
  // Called before a new card starts and at the end, so stray text takes its place in file order,
  // as an entry with raw text and a problem but no properties.
  auto flush_stray = [&] {
    if (stray.raw.empty()) return;
    stray.problems.push_back("text outside any card");
    cards.push_back(std::move(stray));
    stray = Vcard{};
  };
  for (const Line& line : LogicalLines(data)) {
    const std::string trimmed = Upper(Trim(line.text));
    if (!inside) {
      if (trimmed == "BEGIN:VCARD") {
        flush_stray();
        inside = true;
        depth = 0;
        card = Vcard{};
        card_begin = line.raw.data();
      } else if (!IsBlank(line.text)) {
        stray.raw.append(line.raw);
      }
      continue;
    }
    auto close_raw = [&] {
      const char* end = line.raw.data() + line.raw.size();
      card.raw.assign(card_begin, static_cast<std::size_t>(end - card_begin));
    };
    if (trimmed == "BEGIN:VCARD") {
      // With depth at 0 in the outer card, a nested BEGIN makes it 1 and the matching END brings
      // it back to 0, which stores the AGENT; only an END met at depth 0 closes the outer card.
      ++depth;
      nested_text += line.text + "\n";
      continue;
    }
    if (trimmed == "END:VCARD") {
      if (depth > 0) {
        nested_text += line.text + "\n";
        if (--depth == 0) {
          VcardProperty agent;
          agent.name = "AGENT";
          agent.value = nested_text;
          card.properties.push_back(std::move(agent));
          // A second nested card in the same outer card must start with empty text.
          nested_text.clear();
        }
        continue;
      }
      close_raw();
      Finish(&card);
      cards.push_back(std::move(card));
      card = Vcard{};
      inside = false;
      continue;
    }
    if (depth > 0) {
      nested_text += line.text + "\n";
      continue;
    }
    if (IsBlank(line.text)) continue;
    VcardProperty p;
    std::string why;
    if (!ParseContentLine(line.text, &p, &why)) {
      // A line that cannot be parsed costs only itself; the rest of the card is still read.
      card.problems.push_back("line " + std::to_string(line.first) + ": " + why + " (\"" +
                              Shorten(line.text) + "\")");
      continue;
    }
    if (!DecodeValue(&p, &why)) {
      card.problems.push_back("line " + std::to_string(line.first) + ": " + p.name + ": " + why);
    }
    // Reached after a decoding failure too, so the property survives with the readable value
    // DecodeValue left.
    card.properties.push_back(std::move(p));
  }
  // The input ended inside a card: what was read is kept, including an unfinished nested card, and
  // the raw text runs to the end of the data.
  if (inside) {
    card.raw.assign(card_begin, static_cast<std::size_t>(data.data() + data.size() - card_begin));
    if (depth > 0) {
      VcardProperty agent;
      agent.name = "AGENT";
      agent.value = nested_text;
      card.properties.push_back(std::move(agent));
    }
    card.problems.push_back("the card has no END:VCARD line (the file may be cut short)");
    Finish(&card);
    cards.push_back(std::move(card));
  }
  flush_stray();
  return cards;
}

// "\n" and "\N" become a line break, and any other escaped character stands for itself, so "\,"
// gives ",". A lone backslash at the end is kept.
std::string UnescapeText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size()) {
      char n = text[++i];
      out.push_back(n == 'n' || n == 'N' ? '\n' : n);
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

// Escapes are stepped over but left in the parts, so split first and unescape each part
// afterwards: "a\;b;c" at ";" gives "a\;b" and "c". Empty parts are kept, and empty text gives one
// empty part.
std::vector<std::string> SplitComponents(std::string_view text, char separator) {
  std::vector<std::string> parts(1);
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size()) {
      parts.back().push_back(text[i]);
      parts.back().push_back(text[++i]);
    } else if (text[i] == separator) {
      parts.emplace_back();
    } else {
      parts.back().push_back(text[i]);
    }
  }
  return parts;
}

}  // namespace zorvane::sources::pim
