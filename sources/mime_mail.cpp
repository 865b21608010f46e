/*
 * Turns one raw Internet message into a message ready for the PST writer, in two stages. Parsing
 * runs GMime over the caller's bytes without copying them and decodes the parts it visits;
 * conversion then fills a property bag, recipients and attachments from the parsed tree. One
 * Converter is passed by reference through the whole conversion, attached messages included, and
 * gathers problems, the first write failure and the counter for made-up names. Parsed parts are
 * views into the message's bytes, so those bytes and the parsed object must outlive the
 * conversion. When problems were noted, the original message is attached beside the converted one
 * and the problems become the item's damage text.
 */
#include "sources/mime_mail.h"

#include <gmime/gmime.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <unordered_map>

#include "pst/messaging/named_properties.h"
#include "pst/messaging/property_ids.h"
#include "pst/messaging/store.h"
#include "pst/util/endian.h"
#include "pst/util/text.h"
#include "sources/base64.h"
#include "sources/msg/tnef.h"

namespace zorvane::sources {
namespace {

namespace id {
// Message properties beyond those the library names.
constexpr std::uint16_t kAlternateRecipientAllowed = 0x0002;
constexpr std::uint16_t kOriginatorDeliveryReportRequested = 0x0023;
constexpr std::uint16_t kPriority = 0x0026;
constexpr std::uint16_t kReadReceiptRequested = 0x0029;
constexpr std::uint16_t kSensitivity = 0x0036;
constexpr std::uint16_t kSentRepresentingSearchKey = 0x003B;
constexpr std::uint16_t kSubjectPrefix = 0x003D;
constexpr std::uint16_t kReplyRecipientEntries = 0x004F;
constexpr std::uint16_t kReplyRecipientNames = 0x0050;
constexpr std::uint16_t kSentRepresentingEntryId = 0x0041;
constexpr std::uint16_t kSentRepresentingAddressType = 0x0064;
constexpr std::uint16_t kSentRepresentingEmailAddress = 0x0065;
constexpr std::uint16_t kConversationIndex = 0x0071;
constexpr std::uint16_t kTransportMessageHeaders = 0x007D;
constexpr std::uint16_t kSenderEntryId = 0x0C19;
constexpr std::uint16_t kSenderSearchKey = 0x0C1D;
constexpr std::uint16_t kSenderAddressType = 0x0C1E;
constexpr std::uint16_t kDisplayBcc = 0x0E02;
constexpr std::uint16_t kDisplayCc = 0x0E03;
constexpr std::uint16_t kNormalizedSubject = 0x0E1D;
constexpr std::uint16_t kEntryId = 0x0FFF;
constexpr std::uint16_t kInternetReferences = 0x1039;
constexpr std::uint16_t kInReplyToId = 0x1042;
constexpr std::uint16_t kIconIndex = 0x1080;
constexpr std::uint16_t kLastVerbExecuted = 0x1081;
constexpr std::uint16_t kFlagStatus = 0x1090;
constexpr std::uint16_t kFollowupIcon = 0x1095;
constexpr std::uint16_t kAttachEncoding = 0x3702;
constexpr std::uint16_t kAttachContentId = 0x3712;
constexpr std::uint16_t kAttachContentLocation = 0x3713;
constexpr std::uint16_t kAttachFlags = 0x3714;
constexpr std::uint16_t kTransmittableDisplayName = 0x3A20;
constexpr std::uint16_t kMessageCodepage = 0x3FFD;
constexpr std::uint16_t kSenderFlags = 0x4019;
constexpr std::uint16_t kSentRepresentingFlags = 0x401A;
constexpr std::uint16_t kMessageEditorFormat = 0x5909;
constexpr std::uint16_t kSenderSmtpAddress = 0x5D01;
constexpr std::uint16_t kSentRepresentingSmtpAddress = 0x5D02;
constexpr std::uint16_t kRecipientDisplayName = 0x5FF6;
constexpr std::uint16_t kRecipientEntryId = 0x5FF7;
constexpr std::uint16_t kRecipientFlags = 0x5FFD;
constexpr std::uint16_t kRecipientOrder = 0x5FDF;
constexpr std::uint16_t kRecipientTrackStatus = 0x5FFF;
constexpr std::uint16_t kAttachmentLinkId = 0x7FFA;
constexpr std::uint16_t kExceptionStartTime = 0x7FFB;
constexpr std::uint16_t kExceptionEndTime = 0x7FFC;
constexpr std::uint16_t kAttachmentFlags = 0x7FFD;
constexpr std::uint16_t kAttachmentHidden = 0x7FFE;
constexpr std::uint16_t kAttachmentContactPhoto = 0x7FFF;
}  // namespace id

namespace prop_id = pst::prop_id;
namespace prop_type = pst::prop_type;

// Bits of the message flags property. ConvertInto sets the read bit on what it converts, and
// ConvertParsed then clears it on the outermost message and sets it again from the state it worked
// out.
constexpr std::uint32_t kMsgFlagRead = 0x01;
constexpr std::uint32_t kMsgFlagUnsent = 0x08;
constexpr std::uint32_t kMsgFlagHasAttach = 0x10;
// Attachments at least this large go to the file at once instead of staying in the message.
constexpr std::size_t kWriteAtOnceBytes = 256 * 1024;
// "No time" as Outlook writes it (4501-01-01).
constexpr std::uint64_t kNoTime = 0x0CB34557A3DD4000ull;

// Each entry point that uses GMime calls this first. Sources may be staged on several threads and
// an mbox is parsed on a helper thread, so the once flag keeps two threads from initialising the
// library at the same time.
void InitGmime() {
  static std::once_flag once;
  std::call_once(once, [] { g_mime_init(); });
}

// Owners of GLib objects and strings.
struct GObjectFree {
  // Drops one reference rather than destroying the object: GMime may hold references of its own,
  // as a parser does on its stream.
  void operator()(gpointer p) const {
    if (p != nullptr) g_object_unref(p);
  }
};
// Holds a reference the caller owns, such as what a "new" or "construct" function returns.
// Pointers that GMime only lends, such as a part taken from a multipart, must stay raw, or the
// reference would be released twice.
template <typename T>
using GPtr = std::unique_ptr<T, GObjectFree>;
// For strings GLib allocated and handed over. They must go back through g_free, so a plain
// unique_ptr with its default delete would be wrong here.
struct GFree {
  void operator()(gpointer p) const { g_free(p); }
};
using GText = std::unique_ptr<char, GFree>;

// Copies the string and does not free it. It suits strings GMime lends; one the caller has to free
// goes into a GText first. Null becomes an empty string, so callers test for "missing" and "empty"
// in the same way.
std::string Text(const char* s) { return s != nullptr ? std::string(s) : std::string(); }

// Text made valid UTF-8: invalid sequences become U+FFFD, NULs are dropped.
std::string ValidUtf8(std::string_view text) {
  // NULs have to go first, because g_utf8_validate rejects a NUL inside the given length and the
  // repaired text is read back as a C string, which would end at the first one.
  std::string clean;
  if (text.find('\0') == std::string_view::npos) {
    clean.assign(text);
  } else {
    clean.reserve(text.size());
    for (char c : text) {
      if (c != '\0') clean += c;
    }
  }
  if (g_utf8_validate(clean.data(), static_cast<gssize>(clean.size()), nullptr)) return clean;
  GText fixed(g_utf8_make_valid(clean.data(), static_cast<gssize>(clean.size())));
  return Text(fixed.get());
}

// Works byte by byte, so it is meant for ASCII tokens such as MIME types and header keywords. The
// cast to unsigned char matters: tolower on a negative char is undefined.
std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string Upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// Text made only of blanks gives an empty string. For " a b \r\n" the first kept index is 1 and
// the last is 3, so 3 characters are copied: "a b".
std::string Trim(std::string_view s) {
  const auto b = s.find_first_not_of(" \t\r\n");
  if (b == std::string_view::npos) return {};
  const auto e = s.find_last_not_of(" \t\r\n");
  return std::string(s.substr(b, e - b + 1));
}

// Only a view: the text must outlive the span, so a temporary string may be passed only within the
// one call that uses it.
std::span<const std::uint8_t> Bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// The code pages Outlook names charsets by.
std::uint32_t CodePageOf(const std::string& charset) {
  static const std::map<std::string, std::uint32_t> pages = {
      {"utf-8", 65001},       {"us-ascii", 20127},    {"iso-8859-1", 28591},
      {"iso-8859-2", 28592},  {"iso-8859-3", 28593},  {"iso-8859-4", 28594},
      {"iso-8859-5", 28595},  {"iso-8859-6", 28596},  {"iso-8859-7", 28597},
      {"iso-8859-8", 28598},  {"iso-8859-9", 28599},  {"iso-8859-13", 28603},
      {"iso-8859-15", 28605}, {"windows-1250", 1250}, {"windows-1251", 1251},
      {"windows-1252", 1252}, {"windows-1253", 1253}, {"windows-1254", 1254},
      {"windows-1255", 1255}, {"windows-1256", 1256}, {"windows-1257", 1257},
      {"windows-1258", 1258}, {"koi8-r", 20866},      {"koi8-u", 21866},
      {"shift_jis", 932},     {"iso-2022-jp", 50220}, {"euc-jp", 51932},
      {"gb2312", 936},        {"gbk", 936},           {"gb18030", 54936},
      {"big5", 950},          {"euc-kr", 51949},      {"ks_c_5601-1987", 949},
      {"iso-2022-kr", 50225}, {"utf-16", 1200},       {"utf-7", 65000},
      {"tis-620", 874},       {"windows-874", 874},   {"cp1252", 1252}};
  // Keys are lower case, so the charset is lowered before the lookup. 0 means "not in the table",
  // and callers act on it: Walk converts an HTML body with page 0 to UTF-8 instead of keeping its
  // bytes.
  const auto found = pages.find(Lower(charset));
  return found != pages.end() ? found->second : 0;
}

// `bytes` in `charset` as UTF-8. Without a charset, UTF-8 when the bytes are valid UTF-8, else
// Windows-1252 (the commonest undeclared 8-bit text). A declared charset is always honoured;
// one the system cannot convert falls back the same way and sets `failed`.
std::string ToUtf8(std::string_view bytes, const std::string& charset, bool* failed = nullptr) {
  std::string from = charset;
  if (!from.empty()) {
    // Maps the many spellings of a charset to the name iconv knows, so that the comparison with
    // "UTF-8" below also catches aliases.
    const char* canonical = g_mime_charset_iconv_name(from.c_str());
    // UTF-8 declared and found: converting it to itself would change nothing.
    if (g_ascii_strcasecmp(canonical, "UTF-8") == 0 &&
        g_utf8_validate(bytes.data(), static_cast<gssize>(bytes.size()), nullptr)) {
      // Goes through ValidUtf8 even though the bytes are valid, because that also drops NULs.
      return ValidUtf8(bytes);
    }
    iconv_t cd = g_mime_iconv_open("UTF-8", canonical);
    // iconv reports an unknown charset with the value -1 and not with null, so a null test would
    // miss it.
    if (cd != reinterpret_cast<iconv_t>(-1)) {
      GText out(g_mime_iconv_strndup(cd, bytes.data(), bytes.size()));
      g_mime_iconv_close(cd);
      if (out) return ValidUtf8(out.get());
    }
    // Reached when the charset cannot be opened or the conversion gives nothing. The text is still
    // returned, by the same guess as for undeclared text, and the caller turns the flag into a
    // problem note.
    if (failed != nullptr) *failed = true;
  }
  if (g_utf8_validate(bytes.data(), static_cast<gssize>(bytes.size()), nullptr)) {
    return ValidUtf8(bytes);
  }
  // The output length is taken from g_convert, not from a terminator, so a NUL inside the text
  // does not cut it short; ValidUtf8 then removes it. If the conversion fails, the bytes are kept
  // with their invalid sequences replaced.
  gsize written = 0;
  GText out(g_convert(bytes.data(), static_cast<gssize>(bytes.size()), "UTF-8", "WINDOWS-1252",
                      nullptr, &written, nullptr));
  return out ? ValidUtf8(std::string_view(out.get(), written)) : ValidUtf8(bytes);
}

// Reads the time without taking it over, so the caller still releases a GDateTime it owns. A null
// time gives 0, which the callers treat as "no date".
std::uint64_t FileTimeOf(GDateTime* time) {
  return time != nullptr ? FileTimeFromUnix(g_date_time_to_unix(time)) : 0;
}

// Times are stored as 64-bit integers under the time type. Setting them through this helper keeps
// the type tag the same everywhere.
void SetTime(pst::PropertyBag* bag, std::uint16_t pid, std::uint64_t filetime) {
  bag->SetInt64(pid, prop_type::kTime, filetime);
}

// Bytes of a UTF-16LE string with its terminator.
void AppendUtf16z(std::vector<std::uint8_t>* out, std::string_view utf8) {
  // The UTF-16 text is bytes in a std::string, low byte first. It needs a two-byte terminator,
  // hence the two zeros.
  const std::string utf16 = pst::Utf8ToUtf16Le(utf8);
  out->insert(out->end(), utf16.begin(), utf16.end());
  out->push_back(0);
  out->push_back(0);
}

// A one-off entry ID: an address that is in no address book.
std::vector<std::uint8_t> OneOffEntryId(const std::string& name, const std::string& address) {
  // Flags (0), the one-off provider's ID, version 0, and the entry's flags: Unicode strings, no
  // rich text, MIME encoding.
  static constexpr std::uint8_t kHead[24] = {0x00, 0x00, 0x00, 0x00, 0x81, 0x2B, 0x1F, 0xA4,
                                             0xBE, 0xA3, 0x10, 0x19, 0x9D, 0x6E, 0x00, 0xDD,
                                             0x01, 0x0F, 0x54, 0x02, 0x00, 0x00, 0x01, 0x90};
  // The layout is the fixed head, then three terminated UTF-16 strings in the order name, address
  // type, address. The reserve covers it: UTF-8 text of n bytes needs at most 2n bytes in UTF-16,
  // and "SMTP" with the three terminators takes 8 + 6 = 14 of the spare 16.
  std::vector<std::uint8_t> id;
  id.reserve(sizeof kHead + 2 * (name.size() + address.size()) + 16);
  for (const std::uint8_t byte : kHead) id.push_back(byte);
  AppendUtf16z(&id, name);
  AppendUtf16z(&id, "SMTP");
  AppendUtf16z(&id, address);
  return id;
}

// The address is put in upper case so that spellings differing only in case give the same key. The
// key ends with one zero byte: an address of 5 characters gives 5 + 5 + 1 = 11 bytes.
std::vector<std::uint8_t> SearchKey(const std::string& address) {
  const std::string key = "SMTP:" + Upper(address);
  std::vector<std::uint8_t> bytes(key.begin(), key.end());
  bytes.push_back(0);
  return bytes;
}

// 128 bits derived from text (two FNV-1a variants): stable keys for one message.
std::array<std::uint8_t, 16> Digest16(std::string_view text) {
  // Two running hashes over the same bytes with the same multiplier; they differ in their start
  // value and in the constant added to the second. The result depends only on the text, so
  // converting a message again gives the same keys. It is not a cryptographic digest.
  std::uint64_t a = 1469598103934665603ull, b = 0x9E3779B97F4A7C15ull;
  for (unsigned char c : text) {
    a = (a ^ c) * 1099511628211ull;
    b = (b ^ c) * 0x100000001B3ull + 0x7F4A7C15ull;
  }
  std::array<std::uint8_t, 16> out{};
  // Each half is written lowest byte first by shifting, so the result does not depend on the
  // machine's byte order.
  for (int i = 0; i < 8; ++i) {
    out[i] = static_cast<std::uint8_t>(a >> (8 * i));
    out[8 + i] = static_cast<std::uint8_t>(b >> (8 * i));
  }
  return out;
}

// One person or list as a header names them, both fields valid UTF-8. After Mailboxes at least the
// name is non-empty; the address may be empty when the header gave only a name.
struct Mailbox {
  std::string name;
  std::string address;
};

// The mailboxes of a list, groups flattened; a mailbox without a name is named by its address.
std::vector<Mailbox> Mailboxes(InternetAddressList* list) {
  std::vector<Mailbox> out;
  if (list == nullptr) return out;
  const int count = internet_address_list_length(list);
  for (int i = 0; i < count; ++i) {
    InternetAddress* address = internet_address_list_get_address(list, i);
    if (INTERNET_ADDRESS_IS_GROUP(address)) {
      // A group is replaced by its members, found by calling this again, so groups within groups
      // flatten too. The group's own name is dropped, and an empty group adds nothing.
      auto inner = Mailboxes(internet_address_group_get_members(INTERNET_ADDRESS_GROUP(address)));
      out.insert(out.end(), inner.begin(), inner.end());
      continue;
    }
    if (!INTERNET_ADDRESS_IS_MAILBOX(address)) continue;
    Mailbox m;
    m.address =
        ValidUtf8(Text(internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(address))));
    m.name = ValidUtf8(Trim(Text(internet_address_get_name(address))));
    if (m.name.empty()) m.name = m.address;
    if (m.address.empty() && m.name.empty()) continue;
    out.push_back(std::move(m));
  }
  return out;
}

// The form of the display properties: two boxes named Ann and Bob give "Ann; Bob". The separator
// goes in front of each name but the first, so there is none at the end.
std::string JoinNames(const std::vector<Mailbox>& boxes) {
  std::string joined;
  for (const Mailbox& m : boxes) joined += (joined.empty() ? "" : "; ") + m.name;
  return joined;
}

// A missing header and one holding only blanks both come back empty, so callers cannot tell them
// apart and need no null test. The value is not checked for valid UTF-8 here; callers that store
// it pass it through ValidUtf8.
std::string Header(GMimeObject* object, const char* name) {
  return Trim(Text(g_mime_object_get_header(object, name)));
}

// A header value's base64 encoded words ("=?cs?B?...?=") rewritten in the Q form, the same bytes
// as "=XX" each. GMime joins the text of adjacent encoded words of one charset before it decodes
// them (so that a character split across two words comes out whole), and base64 text joined
// after a word's "=" padding is then lost: "=?utf-8?b?0KDRg9GB0YE=?= =?utf-8?b?0LrQuNC5?="
// would read "Русс", not "Русский". Q words join safely.
std::string WithQWords(std::string_view value) {
  std::string out;
  std::size_t at = 0;
  while (at < value.size()) {
    const std::size_t start = value.find("=?", at);
    if (start == std::string_view::npos) break;
    // The charset starts just after "=?" and ends at the next '?'. The character after that is the
    // encoding letter, which must be followed by another '?'. Anything else is not a base64 word:
    // only its "=?" is copied and the search goes on behind it, so Q words pass through unchanged.
    const std::size_t charset_end = value.find('?', start + 2);
    if (charset_end == std::string_view::npos || charset_end + 2 >= value.size() ||
        value[charset_end + 2] != '?' ||
        (value[charset_end + 1] != 'B' && value[charset_end + 1] != 'b')) {
      out.append(value.substr(at, start + 2 - at));
      at = start + 2;
      continue;
    }
    const std::size_t text_start = charset_end + 3;
    const std::size_t end = value.find("?=", text_start);
    // A word without its closing "?=" ends the rewriting; the rest is copied as it stands after
    // the loop, so no text is lost.
    if (end == std::string_view::npos) break;
    // Copied into a string of its own because g_base64_decode reads up to a terminator, which a
    // view into the middle of the header does not have.
    std::string text(value.substr(text_start, end - text_start));
    gsize length = 0;
    guchar* bytes = g_base64_decode(text.c_str(), &length);
    out.append(value.substr(at, charset_end - at));  // up to "=?charset"
    out += "?Q?";
    static const char* kHex = "0123456789ABCDEF";
    // Every byte is escaped, letters too, so no byte can be taken for syntax of the Q form.
    // "=?utf-8?B?QUI=?=" decodes to the bytes 41 and 42 and becomes "=?utf-8?Q?=41=42?=".
    for (gsize i = 0; i < length; ++i) {
      out += '=';
      out += kHex[bytes[i] >> 4];
      out += kHex[bytes[i] & 15];
    }
    g_free(bytes);
    out += "?=";
    at = end + 2;
  }
  out.append(value.substr(std::min(at, value.size())));
  return out;
}

// A message's subject, decoded (see WithQWords).
std::string SubjectOf(GMimeMessage* message) {
  // What GMime decoded by itself. It is returned when there is no raw header, when the header
  // holds no base64 words to rewrite, or when decoding the rewritten text fails.
  const std::string plain = Text(g_mime_message_get_subject(message));
  GMimeHeaderList* list = g_mime_object_get_header_list(GMIME_OBJECT(message));
  GMimeHeader* header = list != nullptr ? g_mime_header_list_get_header(list, "Subject") : nullptr;
  const char* raw = header != nullptr ? g_mime_header_get_raw_value(header) : nullptr;
  if (raw == nullptr) return plain;
  // The raw value may be folded over several lines. It is unfolded first, so that encoded words on
  // neighbouring lines stand next to each other for the decoder.
  GText unfolded(g_mime_utils_header_unfold(raw));
  const std::string value = Text(unfolded.get());
  const std::string rewritten = WithQWords(value);
  // Equal means there was no base64 word, so the first decoding had nothing to lose and the second
  // one is spared.
  if (rewritten == value) return plain;
  GMimeParserOptions* options = g_mime_parser_options_new();
  g_mime_parser_options_set_rfc2047_compliance_mode(options, GMIME_RFC_COMPLIANCE_LOOSE);
  const char* fallback[] = {"UTF-8", "windows-1252", nullptr};
  g_mime_parser_options_set_fallback_charsets(options, fallback);
  GText decoded(g_mime_utils_header_decode_text(options, rewritten.c_str()));
  g_mime_parser_options_free(options);
  return decoded ? Trim(Text(decoded.get())) : plain;
}

// Subject prefix as Outlook splits it: up to three letters, a colon and a space ("Re: ").
std::pair<std::string, std::string> SplitSubject(const std::string& subject) {
  // Only the first colon counts, and a space must follow it. "Re: Lunch" gives "Re: " and "Lunch";
  // "Note: Lunch" stays whole because its head has four letters, and "10: Lunch" because digits
  // are not letters.
  const auto colon = subject.find(':');
  if (colon == std::string::npos || colon + 1 >= subject.size() || subject[colon + 1] != ' ') {
    return {"", subject};
  }
  const std::string head = subject.substr(0, colon);
  // Counts characters, not bytes, so a three-letter prefix in a non-Latin script is accepted too.
  // This and the loop below rely on the subject being valid UTF-8, which ConvertInto makes sure
  // of.
  const glong letters = g_utf8_strlen(head.c_str(), static_cast<gssize>(head.size()));
  if (letters < 1 || letters > 3) return {"", subject};
  for (const char* p = head.c_str(); *p != '\0'; p = g_utf8_next_char(p)) {
    if (!g_unichar_isalpha(g_utf8_get_char(p))) return {"", subject};
  }
  std::string rest = subject.substr(colon + 2);
  // Further spaces after the prefix are removed from the normalized subject, though the full
  // subject property keeps them.
  rest.erase(0, rest.find_first_not_of(' '));
  return {head + ": ", rest};
}

// A part's content with its transfer encoding undone: a view of the message's own bytes when
// it has none, else the decoded bytes, held in a memory stream of their own (so that a large
// attachment is not copied once more on its way to the file).
struct DecodedPart {
  // `view` points into this stream's array when it is set. Moving the struct moves only the
  // pointer, so the view stays good; releasing the stream ends it.
  GPtr<GMimeStream> stream;  // null when `view` is of the message's bytes
  std::string_view view;
};
// Parts' contents decoded ahead of the conversion (by ParseMimeMessage), by part.
using DecodedParts = std::unordered_map<GMimePart*, DecodedPart>;

// State for one conversion: the writer, what went wrong, counters for names.
struct Converter {
  pst::PstWriter& target;
  std::vector<std::string> problems;
  int unnamed = 0;
  // Keeps the first failure only; later ones do not replace it. Conversion carries on after a
  // failure, and ConvertParsed reports it at the end.
  Status write_failure;
  // The bytes of the outermost message as they came.
  std::string_view raw;
  // Attached messages around the one being converted.
  int embedding = 0;
  // May be null. Parts not found in the map are decoded when they are needed (see PartData).
  const DecodedParts* decoded = nullptr;
  // The array the parser read the message from (parts' contents are ranges of it).
  const GByteArray* source = nullptr;

  // Each text is kept once, however many parts show the same fault, so the damage text stays
  // short. The order of first appearance is kept.
  void Problem(std::string text) {
    if (std::find(problems.begin(), problems.end(), text) == problems.end()) {
      problems.push_back(std::move(text));
    }
  }
};

// Filled by Walk with the first plain text and the first HTML body it meets. An unset body differs
// from an empty one: it lets a later part fill the place, and ConvertInto then leaves the property
// out.
struct Bodies {
  std::optional<std::string> text;  // UTF-8
  std::optional<std::string> html;  // as sent
  std::uint32_t html_code_page = 0;
  std::uint32_t text_code_page = 0;
};

// A part's content with its transfer encoding undone (see DecodedPart).
class PartData {
 public:
  // Uses the content decoded at parse time when there is any, and decodes into `own_` otherwise.
  // In the first case the view belongs to the parsed message; in the second it ends with this
  // object.
  PartData(GMimePart* part, const Converter& c) {
    if (c.decoded != nullptr) {
      if (const auto found = c.decoded->find(part); found != c.decoded->end()) {
        view_ = found->second.view;
        return;
      }
    }
    own_ = Decode(part, c.source);
    view_ = own_.view;
  }
  std::string_view view() const { return view_; }
  operator std::string_view() const { return view_; }

  // The part's content decoded. `source`, when given, is the array the parser read the message
  // from: a part whose content is a range of it is then read in place, base64 decoded straight
  // from it and other content not copied at all. Anything else goes through GMime's filters.
  static DecodedPart Decode(GMimePart* part, const GByteArray* source) {
    DecodedPart out;
    GMimeDataWrapper* content = g_mime_part_get_content(part);
    GMimeStream* encoded = content != nullptr ? g_mime_data_wrapper_get_stream(content) : nullptr;
    if (std::string_view text; encoded != nullptr && RangeOf(encoded, source, &text)) {
      switch (g_mime_data_wrapper_get_encoding(content)) {
        case GMIME_CONTENT_ENCODING_DEFAULT:
        case GMIME_CONTENT_ENCODING_7BIT:
        case GMIME_CONTENT_ENCODING_8BIT:
        case GMIME_CONTENT_ENCODING_BINARY:
          // `stream` stays null here: the view is of the message's own bytes and is good only as
          // long as they are.
          out.view = text;
          return out;
        case GMIME_CONTENT_ENCODING_BASE64: {
          // Sized for the decoded bytes at once: one allocation, no copy.
          GByteArray* array = g_byte_array_sized_new(0);
          g_byte_array_set_size(array, static_cast<guint>(MaxBase64Decoded(text.size())));
          // The array was first made as large as the text could need; this cuts it to the length
          // actually decoded. Shrinking leaves the data where it is, so there is no second copy.
          g_byte_array_set_size(array, static_cast<guint>(DecodeBase64(text, array->data)));
          out.stream.reset(g_mime_stream_mem_new_with_byte_array(array));
          out.view = ViewOf(out.stream.get());
          return out;
        }
        default:
          break;
      }
    }
    // Sized for the decoded bytes at once (base64 is the largest of the common encodings'
    // shrinkage), so that a large part is not copied again at each doubling of its buffer.
    const gint64 length = encoded != nullptr ? g_mime_stream_length(encoded) : -1;
    // For 4000 encoded bytes this reserves 4000 / 4 * 3 + 4 = 3004. It is only a hint:
    // quoted-printable text may need more and the array then grows. The cap of 1 << 30 keeps the
    // value within what guint holds.
    const guint reserve =
        length > 0 ? static_cast<guint>(std::min<gint64>(length / 4 * 3 + 4, 1 << 30)) : 0;
    out.stream.reset(g_mime_stream_mem_new_with_byte_array(g_byte_array_sized_new(reserve)));
    if (content == nullptr || g_mime_data_wrapper_write_to_stream(content, out.stream.get()) < 0) {
      // A failed write may have left half a part in the stream. It is replaced by an empty one, so
      // the part comes out empty rather than cut at a chance place.
      out.stream.reset(g_mime_stream_mem_new());
    }
    out.view = ViewOf(out.stream.get());
    return out;
  }

 private:
  // Whether `stream` reads a range of `source` (a memory stream over the same array, as the
  // parser makes for a part's content), and that range.
  static bool RangeOf(GMimeStream* stream, const GByteArray* source, std::string_view* range) {
    // The bounds below are offsets into the stream's own array, so they mean something for
    // `source` only when both are the very same array. A stream of another kind or over another
    // array goes the slower way through GMime.
    if (source == nullptr || !GMIME_IS_STREAM_MEM(stream) ||
        g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(stream)) != source) {
      return false;
    }
    const gint64 size = source->len;
    const gint64 start = stream->bound_start;
    // A negative end means the stream runs to the end of its array. The check after it keeps the
    // view inside the array whatever the bounds say.
    const gint64 end = stream->bound_end < 0 ? size : stream->bound_end;
    if (start < 0 || start > end || end > size) return false;
    *range = std::string_view(reinterpret_cast<const char*>(source->data) + start,
                              static_cast<std::size_t>(end - start));
    return true;
  }

  static std::string_view ViewOf(GMimeStream* stream) {
    GByteArray* array = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(stream));
    // An empty GByteArray may have no data pointer at all, so it gives an empty view instead of
    // one built on null.
    if (array == nullptr || array->len == 0) return {};
    return std::string_view(reinterpret_cast<const char*>(array->data), array->len);
  }

  DecodedPart own_;
  std::string_view view_;
};

// Writes the object out again through GMime, headers included. A failure gives an empty string.
// SignedEntity is preferred for signed mail where it can be used, as this text is written anew and
// not copied from the input.
std::string ObjectBytes(GMimeObject* object) {
  GPtr<GMimeStream> memory(g_mime_stream_mem_new());
  if (g_mime_object_write_to_stream(object, nullptr, memory.get()) < 0) return {};
  GByteArray* array = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(memory.get()));
  return std::string(reinterpret_cast<const char*>(array->data), array->len);
}

// In lower case and without parameters, so callers can compare it with plain literals. An object
// without a content type counts as "application/octet-stream" and so becomes an ordinary
// attachment.
std::string MimeType(GMimeObject* object) {
  GMimeContentType* type = g_mime_object_get_content_type(object);
  if (type == nullptr) return "application/octet-stream";
  GText text(g_mime_content_type_get_mime_type(type));
  return Lower(Text(text.get()));
}

std::string Charset(GMimeObject* object) {
  GMimeContentType* type = g_mime_object_get_content_type(object);
  return type != nullptr ? Trim(Text(g_mime_content_type_get_parameter(type, "charset"))) : "";
}

// Used only to end the made-up names of parts that have none. Types not listed get ".dat".
std::string ExtensionFor(const std::string& mime_type) {
  static const std::map<std::string, std::string> extensions = {
      {"text/plain", ".txt"},          {"text/html", ".htm"},
      {"image/jpeg", ".jpg"},          {"image/png", ".png"},
      {"image/gif", ".gif"},           {"application/pdf", ".pdf"},
      {"message/rfc822", ".eml"},      {"text/calendar", ".ics"},
      {"text/vcard", ".vcf"},          {"text/x-vcard", ".vcf"},
      {"text/rfc822-headers", ".txt"}, {"message/delivery-status", ".txt"}};
  const auto found = extensions.find(mime_type);
  return found != extensions.end() ? found->second : ".dat";
}

// An attachment's file name properties, from its long name.
void SetNames(pst::PropertyBag* bag, const std::string& name) {
  bag->SetString(prop_id::kDisplayNameAttach, name);
  bag->SetString(prop_id::kAttachLongFilename, name);
  std::string extension;
  const auto dot = name.rfind('.');
  // The extension includes its dot and may be at most 16 characters long with it. A dot at the
  // very start, as in ".profile", begins a hidden file's name and not an extension.
  if (dot != std::string::npos && dot > 0 && name.size() - dot <= 16) extension = name.substr(dot);
  if (!extension.empty()) bag->SetString(prop_id::kAttachExtension, extension);
  // An 8.3 name: the first six characters of the stem, "~1", and at most three of the extension.
  std::string stem = dot != std::string::npos && dot > 0 ? name.substr(0, dot) : name;
  // "Quarterly report.pdf" goes: the space is dropped, leaving "Quarterlyreport", which is longer
  // than 8, so it is cut to "Quarte~1"; with the extension and in lower case it is "quarte~1.pdf".
  // A stem with no usable character becomes "ATT". The number is not counted up, so two
  // attachments can share a short name.
  std::string short_name;
  for (char c : stem) {
    if (std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-') short_name += c;
  }
  if (short_name.size() > 8) short_name = short_name.substr(0, 6) + "~1";
  if (short_name.empty()) short_name = "ATT";
  std::string short_extension;
  for (std::size_t i = 1; i < extension.size() && short_extension.size() < 3; ++i) {
    if (std::isalnum(static_cast<unsigned char>(extension[i]))) short_extension += extension[i];
  }
  bag->SetString(prop_id::kAttachFilename,
                 Lower(short_name) + (short_extension.empty() ? "" : "." + Lower(short_extension)));
}

// Properties that file attachments and embedded messages have in common. `now` is the delivery
// time of the message around them, not the clock, so staging a source again gives the same times;
// 0 means unknown, and the two times are then left out.
void CommonAttachment(pst::PropertyBag* bag, std::uint64_t now) {
  bag->SetInt32(prop_id::kRenderingPosition, 0xFFFFFFFFu);
  bag->SetInt32(id::kAttachmentLinkId, 0);
  bag->SetInt32(id::kAttachmentFlags, 0);
  bag->SetBool(id::kAttachmentContactPhoto, false);
  bag->SetBinary(id::kAttachEncoding, {});
  SetTime(bag, id::kExceptionStartTime, kNoTime);
  SetTime(bag, id::kExceptionEndTime, kNoTime);
  if (now != 0) {
    SetTime(bag, prop_id::kCreationTime, now);
    SetTime(bag, prop_id::kLastModificationTime, now);
  }
}

// Adds a file attachment holding `data`.
void AddFileAttachment(Converter& c, pst::NewMessage* message, const std::string& name,
                       const std::string& mime_type, std::string_view data, std::uint64_t now,
                       const std::string& content_id = {}, const std::string& location = {},
                       bool hidden = false) {
  pst::NewAttachment a;
  pst::PropertyBag& bag = a.properties;
  bag.SetInt32(prop_id::kAttachMethod, pst::attach_method::kByValue);
  SetNames(&bag, name);
  bag.SetString(prop_id::kAttachMimeTag, mime_type);
  if (!content_id.empty()) bag.SetString(id::kAttachContentId, content_id);
  if (!location.empty()) bag.SetString(id::kAttachContentLocation, location);
  bag.SetInt32(id::kAttachFlags, hidden ? 4 : 0);  // 4: referred to by the HTML body
  bag.SetBool(id::kAttachmentHidden, hidden);
  CommonAttachment(&bag, now);
  // The content plus an allowance of 512 for the properties around it, capped at the largest
  // signed 32-bit value because the property is a 32-bit integer.
  bag.SetInt32(prop_id::kAttachSize,
               static_cast<std::uint32_t>(std::min<std::size_t>(data.size() + 512, 0x7FFFFFFF)));
  // A large attachment is written to the target now and the bag keeps only the block ID, so the
  // bytes are not held until the message itself is written. If writing fails, the whole attachment
  // is left out and the failure is kept for the damage text.
  if (data.size() >= kWriteAtOnceBytes) {
    pst::DataTreeWriter writer(&c.target.database());
    Status s = writer.Append(Bytes(data));
    auto bid = s.ok() ? writer.Finish() : Result<pst::Bid>(s);
    if (!bid.ok()) {
      if (c.write_failure.ok()) c.write_failure = bid.status();
      return;
    }
    bag.SetWritten(pst::MakeTag(prop_id::kAttachDataBinary, prop_type::kBinary), *bid);
  } else {
    bag.SetBinary(prop_id::kAttachDataBinary, Bytes(data));
  }
  message->attachments.push_back(std::move(a));
}

void ConvertInto(Converter& c, GMimeMessage* mime, pst::NewMessage* message, std::uint64_t fallback,
                 int depth);

// The counter is raised before use and shared with attached messages through the Converter: the
// first nameless JPEG is "ATT00001.jpg", and the next nameless part continues with 00002 whichever
// message it is in.
std::string UnnamedAttachment(Converter& c, const std::string& mime_type) {
  char name[32];
  std::snprintf(name, sizeof name, "ATT%05d", ++c.unnamed);
  return name + ExtensionFor(mime_type);
}

// Walks the MIME tree, filling the bodies and the attachments.
void Walk(Converter& c, GMimeObject* object, pst::NewMessage* message, Bodies* bodies,
          std::uint64_t now, int depth, bool related_part) {
  // Bounds the recursion. The depth carries on into attached messages, because ConvertInto is
  // called with depth + 1. What lies deeper is left out of the result, but the noted problem makes
  // ConvertParsed keep the original beside it.
  if (depth > 64) {
    c.Problem("MIME parts nested too deeply");
    return;
  }
  if (GMIME_IS_MESSAGE_PART(object)) {
    GMimeMessage* inner = g_mime_message_part_get_message(GMIME_MESSAGE_PART(object));
    // Attached messages nested deeper than a store holds stay as their MIME text.
    if (inner == nullptr || c.embedding + 1 >= pst::format::limits::kMaxEmbeddingDepth) {
      AddFileAttachment(c, message, UnnamedAttachment(c, "message/rfc822"), "message/rfc822",
                        ObjectBytes(object), now);
      return;
    }
    pst::NewAttachment a;
    a.embedded = std::make_unique<pst::NewMessage>();
    // Counts the messages around the inner one only while it is converted. The decrease afterwards
    // lets attached messages standing side by side each start from the same level. The inner
    // message shares this Converter, so its problems are reported on the outermost one.
    ++c.embedding;
    // `now` becomes the inner message's fallback time: one with neither a Received nor a Date
    // header takes the delivery time of the message it is attached to.
    ConvertInto(c, inner, a.embedded.get(), now, depth + 1);
    --c.embedding;
    std::string subject = ValidUtf8(SubjectOf(inner));
    a.properties.SetInt32(prop_id::kAttachMethod, pst::attach_method::kEmbeddedMessage);
    a.properties.SetString(prop_id::kDisplayNameAttach, subject.empty() ? "Message" : subject);
    a.properties.SetString(prop_id::kAttachMimeTag, "message/rfc822");
    a.properties.SetInt32(prop_id::kAttachSize, 1024);
    a.properties.SetInt32(id::kAttachFlags, 0);
    a.properties.SetBool(id::kAttachmentHidden, false);
    CommonAttachment(&a.properties, now);
    message->attachments.push_back(std::move(a));
    return;
  }
  if (GMIME_IS_MULTIPART(object)) {
    GMimeMultipart* multipart = GMIME_MULTIPART(object);
    const int count = g_mime_multipart_get_count(multipart);
    const std::string type = MimeType(object);
    if (count == 0) c.Problem("a multipart part holds no parts");
    if (type == "multipart/related" && count > 0) {
      // The root (the "start" part, else the first) is the body; the rest are what it shows.
      int root = 0;
      GMimeContentType* ct = g_mime_object_get_content_type(object);
      const std::string start = Trim(Text(g_mime_content_type_get_parameter(ct, "start")));
      // The content ID is compared both with and without angle brackets, since senders write
      // "start" either way. If several parts match, the last one is taken; if none does, the first
      // part stays the root.
      for (int i = 0; !start.empty() && i < count; ++i) {
        GMimeObject* part = g_mime_multipart_get_part(multipart, i);
        const std::string cid = Text(g_mime_object_get_content_id(part));
        if (!cid.empty() && (start == "<" + cid + ">" || start == cid)) root = i;
      }
      // The root is walked first, wherever it stands, so that its text takes the body's place
      // before its neighbours are looked at. It is passed as not related, or the body test further
      // down would refuse it.
      Walk(c, g_mime_multipart_get_part(multipart, root), message, bodies, now, depth + 1, false);
      for (int i = 0; i < count; ++i) {
        if (i != root) {
          // Passed as related, so even a text or HTML part among these becomes an attachment and
          // cannot replace the body.
          Walk(c, g_mime_multipart_get_part(multipart, i), message, bodies, now, depth + 1, true);
        }
      }
      return;
    }
    // Other multiparts, alternatives among them, are walked in order. The first plain text and the
    // first HTML part each fill their body; further ones find the place taken and fall through to
    // the attachments.
    for (int i = 0; i < count; ++i) {
      Walk(c, g_mime_multipart_get_part(multipart, i), message, bodies, now, depth + 1,
           related_part);
    }
    return;
  }
  if (!GMIME_IS_PART(object)) return;
  GMimePart* part = GMIME_PART(object);
  const std::string type = MimeType(object);
  const std::string filename = ValidUtf8(Trim(Text(g_mime_part_get_filename(part))));
  GMimeContentDisposition* disposition = g_mime_object_get_content_disposition(object);
  const bool attachment_disposition =
      disposition != nullptr && g_mime_content_disposition_is_attachment(disposition);
  const std::string content_id = Trim(Text(g_mime_part_get_content_id(part)));
  const std::string location = Trim(Text(g_mime_part_get_content_location(part)));
  const PartData data(part, c);

  // A text part counts as a body only when nothing marks it as a file: no attachment disposition,
  // no file name, and not a companion in a multipart/related.
  if (!attachment_disposition && filename.empty() && !related_part) {
    if (type == "text/plain" && !bodies->text) {
      const std::string charset = Charset(object);
      bool failed = false;
      // Plain text is stored converted to UTF-8, while `text_code_page` still names the charset it
      // came in. Without a charset it is recorded as US-ASCII, page 20127, even where the bytes
      // were read as something else.
      bodies->text = ToUtf8(data, charset, &failed);
      if (failed) c.Problem("the text body's charset \"" + charset + "\" is unknown");
      bodies->text_code_page = CodePageOf(charset.empty() ? "us-ascii" : charset);
      return;
    }
    if (type == "text/html" && !bodies->html) {
      const std::string charset = Charset(object);
      const std::uint32_t page = CodePageOf(charset);
      if (page != 0) {
        // With a known page the HTML stays byte for byte as sent and the page tells readers how to
        // decode it. With an unknown or undeclared charset no page could say that, so the text is
        // converted and labelled 65001, UTF-8.
        bodies->html = data;
        bodies->html_code_page = page;
      } else {
        bool failed = false;
        bodies->html = ToUtf8(data, charset, &failed);
        if (failed) c.Problem("the HTML body's charset \"" + charset + "\" is unknown");
        bodies->html_code_page = 65001;
      }
      return;
    }
  }
  if (type == "application/ms-tnef" || type == "application/vnd.ms-tnef" ||
      Lower(filename) == "winmail.dat") {
    // On success the decoder has put the contents into `message`, and the wrapper itself is not
    // added. Otherwise control falls through and the part is kept as an ordinary attachment.
    if (DecodeTnef(Bytes(data), c.target, message).ok()) return;
  }
  const std::string name = filename.empty() ? UnnamedAttachment(c, type) : filename;
  // A part the HTML refers to is shown inside it, not as an attachment of its own.
  const bool hidden = related_part && (!content_id.empty() || !location.empty());
  AddFileAttachment(c, message, name, type, data, now, content_id, location, hidden);
}

// A message's MIME entity as it came: its Content-* header lines (folded ones whole), an empty
// line and its body. Empty when the header block has no end.
std::string SignedEntity(std::string_view raw) {
  std::size_t body = std::string_view::npos;
  std::string_view blank;
  std::string headers;
  bool keep = false;
  for (std::size_t start = 0; start < raw.size();) {
    const auto end = raw.find('\n', start);
    // A header line without a line end means the block never ended, so nothing is returned and the
    // caller falls back to ObjectBytes.
    if (end == std::string_view::npos) return {};
    const std::string_view line = raw.substr(start, end + 1 - start);
    if (line == "\n" || line == "\r\n") {
      blank = line;
      body = end + 1;
      break;
    }
    // A line starting with a space or tab continues the header above it, so `keep` is left as it
    // was and the folded lines share that header's fate.
    if (line[0] != ' ' && line[0] != '\t')
      keep = g_ascii_strncasecmp(line.data(), "content-", 8) == 0;
    if (keep) headers.append(line);
    start = end + 1;
  }
  if (body == std::string_view::npos) return {};
  // The empty line is put back exactly as found, "\n" or "\r\n", since a change of line ends would
  // change the bytes kept.
  return headers + std::string(blank) + std::string(raw.substr(body));
}

// Read state from an mbox's own headers, when it has them.
void HeaderFlags(GMimeObject* object, MailFlags* flags) {
  // X-Mozilla-Status is a hexadecimal number and wins over Status and X-Status, which are then not
  // looked at. "1003" sets bits 0x1, 0x2 and 0x1000: read, answered and forwarded.
  const std::string mozilla = Header(object, "X-Mozilla-Status");
  if (!mozilla.empty()) {
    const unsigned long bits = std::strtoul(mozilla.c_str(), nullptr, 16);
    // A read state the source already gave is kept; the headers only fill a gap. The other flags
    // are joined with "or", so a header can set one but not clear it.
    if (!flags->read) flags->read = (bits & 0x1) != 0;
    flags->answered |= (bits & 0x2) != 0;
    flags->flagged |= (bits & 0x4) != 0;
    flags->forwarded |= (bits & 0x1000) != 0;
    return;
  }
  const std::string status = Header(object, "Status");
  const std::string x_status = Header(object, "X-Status");
  // A Status header without an 'R' sets the state to unread, which is not the same as leaving it
  // unset: ConvertParsed would otherwise use the source's default.
  if (!status.empty() && !flags->read) flags->read = status.find('R') != std::string::npos;
  if (!x_status.empty()) {
    flags->answered |= x_status.find('A') != std::string::npos;
    flags->flagged |= x_status.find('F') != std::string::npos;
    flags->draft |= x_status.find('T') != std::string::npos;
  }
}

// Splits at commas outside double quotes and drops the quotes. `Inbox,"Work, old",` gives "Inbox"
// and "Work, old"; the empty piece at the end is skipped. ConvertInto uses it for the Keywords
// header as well, which has the same comma-separated form.
std::vector<std::string> GmailLabels(const std::string& header) {
  std::vector<std::string> labels;
  std::string current;
  bool quoted = false;
  for (char ch : header) {
    if (ch == '"') {
      quoted = !quoted;
    } else if (ch == ',' && !quoted) {
      if (!Trim(current).empty()) labels.push_back(Trim(current));
      current.clear();
    } else {
      current += ch;
    }
  }
  if (!Trim(current).empty()) labels.push_back(Trim(current));
  return labels;
}

// Writes one person under a set of property IDs the caller chooses, so that From and Sender get
// the same seven properties in the same form. The IDs share one type, so the compiler does not
// notice two of them swapped: mind their order.
void SetAddressee(pst::PropertyBag* bag, const Mailbox& m, std::uint16_t name, std::uint16_t type,
                  std::uint16_t email, std::uint16_t smtp, std::uint16_t entry_id,
                  std::uint16_t search_key, std::uint16_t flags) {
  bag->SetString(name, m.name);
  bag->SetString(type, "SMTP");
  bag->SetString(email, m.address);
  bag->SetString(smtp, m.address);
  bag->SetBinary(entry_id, OneOffEntryId(m.name, m.address));
  bag->SetBinary(search_key, SearchKey(m.address));
  bag->SetInt32(flags, 0);
}

// Builds one row of the recipient table. `type` is 1 for To, 2 for Cc and 3 for Bcc. `order` must
// run on across the three lists, as ConvertInto does with one counter, so that each row has a
// number of its own.
pst::PropertyBag Recipient(const Mailbox& m, std::int32_t type, std::uint32_t order) {
  pst::PropertyBag r;
  const auto entry_id = OneOffEntryId(m.name, m.address);
  r.SetInt32(prop_id::kRecipientType, static_cast<std::uint32_t>(type));
  r.SetBool(prop_id::kResponsibility, false);
  r.SetInt32(prop_id::kObjectType, 6);  // a mail user
  r.SetBinary(id::kEntryId, entry_id);
  r.SetString(prop_id::kDisplayName, m.name);
  r.SetString(prop_id::kAddressType, "SMTP");
  r.SetString(prop_id::kEmailAddress, m.address);
  r.SetBinary(prop_id::kSearchKey, SearchKey(m.address));
  r.SetInt32(prop_id::kDisplayType, 0);
  r.SetString(prop_id::kPrimarySmtpAddress, m.address);
  r.SetString(id::kTransmittableDisplayName, m.name);
  r.SetBool(prop_id::kSendRichInfo, false);
  r.SetString(id::kRecipientDisplayName, m.name);
  r.SetBinary(id::kRecipientEntryId, entry_id);
  r.SetInt32(id::kRecipientFlags, 1);
  r.SetInt32(id::kRecipientOrder, order);
  r.SetInt32(id::kRecipientTrackStatus, 0);
  return r;
}

// The date of a Received header: the text after its last ';'.
std::uint64_t ReceivedTime(GMimeObject* object) {
  GMimeHeaderList* headers = g_mime_object_get_header_list(object);
  const int count = g_mime_header_list_get_count(headers);
  for (int i = 0; i < count; ++i) {
    GMimeHeader* header = g_mime_header_list_get_header_at(headers, i);
    if (g_ascii_strcasecmp(g_mime_header_get_name(header), "Received") != 0) continue;
    const std::string value = Text(g_mime_header_get_value(header));
    const auto semicolon = value.rfind(';');
    // Only the first Received header counts. If it has no ';' the answer is 0 at once, without
    // trying older headers, and ConvertInto then takes the Date header.
    if (semicolon == std::string::npos) return 0;
    GDateTime* date = g_mime_utils_header_decode_date(value.c_str() + semicolon + 1);
    const std::uint64_t time = FileTimeOf(date);
    // The decoded date belongs to this function and is released here, unlike the one from
    // g_mime_message_get_date, which GMime lends.
    if (date != nullptr) g_date_time_unref(date);
    return time;
  }
  return 0;
}

void ConvertInto(Converter& c, GMimeMessage* mime, pst::NewMessage* message, std::uint64_t fallback,
                 int depth) {
  GMimeObject* object = GMIME_OBJECT(mime);
  pst::PropertyBag& bag = message->properties;
  const std::string subject = ValidUtf8(SubjectOf(mime));
  const auto [prefix, normalized] = SplitSubject(subject);
  bag.SetString(prop_id::kSubject, subject);
  bag.SetString(id::kSubjectPrefix, prefix);
  bag.SetString(id::kNormalizedSubject, normalized);
  bag.SetString(prop_id::kConversationTopic, normalized);

  // From is who the message is sent for; Sender, when given, who sent it.
  const auto from = Mailboxes(g_mime_message_get_from(mime));
  auto sender = Mailboxes(g_mime_message_get_sender(mime));
  // Both sets of properties are filled even when the message has only a From header; the two then
  // name the same person. Only the first mailbox of each list is used.
  if (sender.empty()) sender = from;
  if (!from.empty()) {
    SetAddressee(&bag, from[0], prop_id::kSentRepresentingName, id::kSentRepresentingAddressType,
                 id::kSentRepresentingEmailAddress, id::kSentRepresentingSmtpAddress,
                 id::kSentRepresentingEntryId, id::kSentRepresentingSearchKey,
                 id::kSentRepresentingFlags);
  }
  if (!sender.empty()) {
    SetAddressee(&bag, sender[0], prop_id::kSenderName, id::kSenderAddressType,
                 prop_id::kSenderEmailAddress, id::kSenderSmtpAddress, id::kSenderEntryId,
                 id::kSenderSearchKey, id::kSenderFlags);
  }
  const auto to = Mailboxes(g_mime_message_get_to(mime));
  const auto cc = Mailboxes(g_mime_message_get_cc(mime));
  const auto bcc = Mailboxes(g_mime_message_get_bcc(mime));
  std::uint32_t order = 0;
  for (const auto& [list, type] : {std::pair{&to, 1}, {&cc, 2}, {&bcc, 3}}) {
    for (const Mailbox& m : *list) message->recipients.push_back(Recipient(m, type, order++));
  }
  bag.SetString(prop_id::kDisplayTo, JoinNames(to));
  bag.SetString(id::kDisplayCc, JoinNames(cc));
  bag.SetString(id::kDisplayBcc, JoinNames(bcc));

  const auto reply_to = Mailboxes(g_mime_message_get_reply_to(mime));
  if (!reply_to.empty()) {
    // The first 8 bytes are a head filled in around the loop: the number of entries, then the
    // length in bytes of all that follows. Each entry is its own size, its bytes, and zeros up to
    // a multiple of 4. One entry of 50 bytes makes 8 + 4 + 50 = 62, padded to 64, so the second
    // field is 56.
    std::vector<std::uint8_t> list(8, 0);
    pst::StoreU32(list.data(), static_cast<std::uint32_t>(reply_to.size()));
    for (const Mailbox& m : reply_to) {
      const auto entry = OneOffEntryId(m.name, m.address);
      std::uint8_t size[4];
      pst::StoreU32(size, static_cast<std::uint32_t>(entry.size()));
      // The size written is the entry's length without its padding, so a reader has to round up to
      // find the next one.
      list.insert(list.end(), size, size + 4);
      list.insert(list.end(), entry.begin(), entry.end());
      while (list.size() % 4 != 0) list.push_back(0);
    }
    pst::StoreU32(list.data() + 4, static_cast<std::uint32_t>(list.size() - 8));
    bag.SetBinary(id::kReplyRecipientEntries, list);
    bag.SetString(id::kReplyRecipientNames, JoinNames(reply_to));
  }

  // Times: Date is when it was sent; the newest Received header (the first) when it arrived.
  const std::uint64_t sent = FileTimeOf(g_mime_message_get_date(mime));
  // The arrival time falls back from the Received header to the Date header to the time the caller
  // gave. If all are missing it stays 0 and the time properties are left out. The submit time is
  // set from Date alone and is not guessed.
  std::uint64_t delivered = ReceivedTime(object);
  if (delivered == 0) delivered = sent;
  if (delivered == 0) delivered = fallback;
  if (sent != 0) SetTime(&bag, prop_id::kClientSubmitTime, sent);
  if (delivered != 0) {
    SetTime(&bag, prop_id::kMessageDeliveryTime, delivered);
    SetTime(&bag, prop_id::kCreationTime, delivered);
    SetTime(&bag, prop_id::kLastModificationTime, delivered);
  }

  const std::string message_id = Header(object, "Message-ID");
  if (!message_id.empty()) bag.SetString(prop_id::kInternetMessageId, ValidUtf8(message_id));
  const std::string in_reply_to = Header(object, "In-Reply-To");
  if (!in_reply_to.empty()) bag.SetString(id::kInReplyToId, ValidUtf8(in_reply_to));
  const std::string references = Header(object, "References");
  if (!references.empty()) bag.SetString(id::kInternetReferences, ValidUtf8(references));

  // Importance: the Importance header, else X-Priority (1-2 high, 4-5 low).
  std::uint32_t importance = 1;
  const std::string importance_header = Lower(Header(object, "Importance"));
  const std::string x_priority = Header(object, "X-Priority");
  if (importance_header == "high") {
    importance = 2;
  } else if (importance_header == "low") {
    importance = 0;
  } else if (!x_priority.empty() && x_priority[0] >= '1' && x_priority[0] <= '5') {
    // Only the first character is looked at, because the header often carries a word after the
    // number: "1 (Highest)" gives 2, high; "3" gives 1, normal; "5" gives 0, low. Text that does
    // not begin with 1 to 5 leaves the default of 1.
    importance = x_priority[0] <= '2' ? 2 : (x_priority[0] >= '4' ? 0 : 1);
  }
  bag.SetInt32(prop_id::kImportance, importance);
  const std::string priority = Lower(Header(object, "Priority"));
  bag.SetInt32(id::kPriority,
               priority == "urgent" ? 1 : (priority == "non-urgent" ? 0xFFFFFFFFu : 0));
  const std::string sensitivity = Lower(Header(object, "Sensitivity"));
  bag.SetInt32(id::kSensitivity, sensitivity == "personal"               ? 1
                                 : sensitivity == "private"              ? 2
                                 : sensitivity == "company-confidential" ? 3
                                                                         : 0);
  bag.SetBool(id::kAlternateRecipientAllowed, true);
  bag.SetBool(id::kOriginatorDeliveryReportRequested, false);
  bag.SetBool(id::kReadReceiptRequested, !Header(object, "Disposition-Notification-To").empty());

  GText headers(g_mime_object_get_headers(object, nullptr));
  // Raw headers may hold undeclared 8-bit bytes, so they go through the conversion for text
  // without a charset: kept if they are valid UTF-8, else read as Windows-1252.
  bag.SetString(id::kTransportMessageHeaders, ToUtf8(Text(headers.get()), ""));

  // The conversation index: Outlook's Thread-Index when the message has one.
  const std::string thread_index = Header(object, "Thread-Index");
  std::vector<std::uint8_t> index;
  if (!thread_index.empty()) {
    gsize length = 0;
    guchar* decoded = g_base64_decode(thread_index.c_str(), &length);
    // 22 bytes is the length of an index without replies, the same as the one built below. Shorter
    // values are ignored and replaced.
    if (decoded != nullptr && length >= 22) index.assign(decoded, decoded + length);
    g_free(decoded);
  }
  if (index.empty()) {
    // Builds the 22 bytes: a leading 1, then five bytes of the time (shifts 56, 48, 40, 32 and 24,
    // highest first), then 16 bytes made from the subject without its prefix. So "Lunch" and "Re:
    // Lunch" share the last 16 bytes.
    index.push_back(1);
    const std::uint64_t t = sent != 0 ? sent : delivered;
    for (int shift = 56; shift >= 24; shift -= 8)
      index.push_back(static_cast<std::uint8_t>(t >> shift));
    const auto key = Digest16(normalized);
    index.insert(index.end(), key.begin(), key.end());
  }
  bag.SetBinary(id::kConversationIndex, index);
  // Taken from the Message-ID, so the same message gets the same key wherever it is found. Without
  // one, the subject and the whole header block take its place.
  const auto search = Digest16(message_id.empty() ? subject + Text(headers.get()) : message_id);
  bag.SetBinary(prop_id::kSearchKey, search);

  const std::string accept_language = Header(object, "Accept-Language");
  if (!accept_language.empty()) {
    auto pid = c.target.RegisterName(
        pst::PropertyName::Named(pst::property_set::kInternetHeaders, "acceptlanguage"));
    // If the name cannot be registered, only this property is left out; the message is not marked
    // as damaged for it.
    if (pid.ok()) bag.SetString(*pid, ValidUtf8(accept_language));
  }

  // Bodies and attachments. S/MIME is kept whole in one attachment, as Outlook keeps it.
  std::string message_class = "IPM.Note";
  Bodies bodies;
  GMimeObject* root = g_mime_message_get_mime_part(mime);
  const std::string root_type = root != nullptr ? MimeType(root) : "";
  if (root != nullptr && root_type == "multipart/signed") {
    message_class = "IPM.Note.SMIME.MultipartSigned";
    // The signed content is walked only for its bodies. Attachments found on the way go into this
    // throwaway message, because they are already inside the single "smime.p7m" attachment and
    // would otherwise appear twice.
    pst::NewMessage shown;
    if (g_mime_multipart_get_count(GMIME_MULTIPART(root)) > 0) {
      Walk(c, g_mime_multipart_get_part(GMIME_MULTIPART(root), 0), &shown, &bodies, delivered,
           depth, false);
    }
    // The signed entity byte for byte, so that its signature still verifies.
    const std::string entity = depth == 0 && !c.raw.empty() ? SignedEntity(c.raw) : "";
    AddFileAttachment(c, message, "smime.p7m", "multipart/signed",
                      entity.empty() ? ObjectBytes(root) : entity, delivered);
  } else if (root != nullptr &&
             (root_type == "application/pkcs7-mime" || root_type == "application/x-pkcs7-mime")) {
    message_class = "IPM.Note.SMIME";
    AddFileAttachment(c, message, "smime.p7m", root_type, PartData(GMIME_PART(root), c), delivered);
  } else if (root != nullptr) {
    Walk(c, root, message, &bodies, delivered, depth, false);
  }
  bag.SetString(prop_id::kMessageClass, message_class);
  // When both bodies exist the HTML's page is taken, because the HTML is stored as bytes that need
  // it, while the plain text is already converted. 0, for no body or an unknown text charset,
  // becomes 20127, US-ASCII.
  std::uint32_t code_page = bodies.html ? bodies.html_code_page : bodies.text_code_page;
  if (code_page == 0) code_page = 20127;
  if (bodies.text) bag.SetString(prop_id::kBody, *bodies.text);
  if (bodies.html) bag.SetBinary(prop_id::kBodyHtml, Bytes(*bodies.html));
  bag.SetInt32(prop_id::kInternetCodepage, code_page);
  // The message's own code page is its body's, as for received mail: readers that take the HTML
  // body's charset from it (rather than from the Internet code page) then decode it right. Plain
  // ASCII mail keeps Windows-1252, as Outlook gives it.
  bag.SetInt32(id::kMessageCodepage, code_page == 20127 ? 1252 : code_page);
  bag.SetInt32(id::kMessageEditorFormat, bodies.html ? 2 : 1);
  // The message is marked read for now; for the outermost message ConvertParsed replaces that.
  // Attached messages keep it, since their own status headers are not consulted.
  bag.SetInt32(prop_id::kMessageFlags,
               message->attachments.empty() ? kMsgFlagRead : kMsgFlagRead | kMsgFlagHasAttach);
  bag.SetInt32(id::kIconIndex, 0xFFFFFFFFu);
  bag.SetBool(prop_id::kSendRichInfo, false);

  // What Outlook's own client sets on every message it files, and the categories of a Keywords
  // header.
  namespace set = pst::property_set;
  // Registers a named property and gives the ID to use in this store, or nothing if that fails.
  // The callers then skip the property, and the first failure is kept in the Converter so that it
  // shows up in the damage text.
  auto named = [&c](const pst::PropertyName& name) -> std::optional<std::uint16_t> {
    auto pid = c.target.RegisterName(name);
    if (!pid.ok()) {
      if (c.write_failure.ok()) c.write_failure = pid.status();
      return std::nullopt;
    }
    return *pid;
  };
  bool visible_attachment = false;
  for (const pst::NewAttachment& a : message->attachments) {
    // An attachment counts as visible when its hidden property is missing, empty or zero. This
    // matters for attachments that a TNEF part added, which did not pass through AddFileAttachment
    // and may lack the property.
    visible_attachment |= !a.properties.Find(id::kAttachmentHidden) ||
                          a.properties.Find(id::kAttachmentHidden)->data().empty() ||
                          a.properties.Find(id::kAttachmentHidden)->data()[0] == 0;
  }
  const std::pair<std::uint32_t, bool> flags[] = {
      {0x8503, false},                     // reminder set
      {0x8506, sensitivity == "private"},  // private
      {0x850E, false},                     // do not age
      {0x8514, !visible_attachment},       // no attachments to show
      {0x8582, false}};                    // sent as TNEF
  for (const auto& [lid, value] : flags) {
    if (auto pid = named(pst::PropertyName::Numbered(set::kCommon, lid))) bag.SetBool(*pid, value);
  }
  for (const std::uint32_t lid : {0x8510u, 0x8518u, 0x8501u}) {  // side effects, task mode, delta
    if (auto pid = named(pst::PropertyName::Numbered(set::kCommon, lid))) bag.SetInt32(*pid, 0);
  }
  static constexpr pst::Guid kMessageKinds =
      pst::MakeGuid(0x41F28F13, 0x83F4, 0x4114, {0xA5, 0x84, 0xEE, 0xDB, 0x5A, 0x6B, 0x0B, 0xFF});
  if (auto pid = named(pst::PropertyName::Named(kMessageKinds, "IsSigned"))) {
    bag.SetBool(*pid, message_class == "IPM.Note.SMIME.MultipartSigned");
  }
  if (auto pid = named(pst::PropertyName::Named(kMessageKinds, "IsReadReceipt"))) {
    bag.SetBool(*pid, false);
  }
  const std::string keywords = ValidUtf8(Header(object, "Keywords"));
  if (!keywords.empty()) {
    std::vector<std::string> categories;
    for (const std::string& k : GmailLabels(keywords)) categories.push_back(k);
    // The views point into the strings of `categories`, which must stay alive and unchanged until
    // SetStrings has been called.
    std::vector<std::string_view> views(categories.begin(), categories.end());
    if (!views.empty()) {
      if (auto pid = named(pst::PropertyName::Named(set::kPublicStrings, "Keywords"))) {
        bag.SetStrings(*pid, views);
      }
    }
  }
}

}  // namespace

// Counts 100-nanosecond steps from the start of 1601 instead of seconds from 1970. Unix time 0
// gives 11644473600 * 10000000 = 116444736000000000. Times before 1601 cannot be expressed and
// give 0, which callers read as "no date".
std::uint64_t FileTimeFromUnix(std::int64_t seconds) {
  constexpr std::int64_t kEpochDifference = 11644473600;
  if (seconds < -kEpochDifference) return 0;
  return static_cast<std::uint64_t>(seconds + kEpochDifference) * 10000000ull;
}

// Reads the labels without converting the message: a plain text search first, and a parse only
// when the header's name turns up. The parser gets the header block alone, so the body costs
// nothing, however large it is.
std::vector<std::string> GmailLabelsOf(std::span<const std::uint8_t> message) {
  const std::string_view text(reinterpret_cast<const char*>(message.data()), message.size());
  // The header block ends at the first empty line.
  std::size_t end = text.size();
  for (std::size_t at = text.find('\n'); at != std::string_view::npos;
       at = text.find('\n', at + 1)) {
    // Each line end is tested for an empty line right after it, in either style. Without an empty
    // line `end` stays at the size of the text and everything counts as headers.
    const std::string_view rest = text.substr(at + 1);
    if (rest.starts_with("\n") || rest.starts_with("\r\n")) {
      end = at + 1;
      break;
    }
  }
  const std::string_view headers = text.substr(0, end);
  static constexpr std::string_view kName = "x-gmail-labels";
  const auto has_name =
      std::search(headers.begin(), headers.end(), kName.begin(), kName.end(),
                  [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; });
  if (has_name == headers.end()) return {};
  InitGmime();
  GPtr<GMimeStream> stream(g_mime_stream_mem_new_with_buffer(headers.data(), headers.size()));
  GPtr<GMimeParser> parser(g_mime_parser_new_with_stream(stream.get()));
  g_mime_parser_set_format(parser.get(), GMIME_FORMAT_MESSAGE);
  GMimeParserOptions* options = g_mime_parser_options_new();
  g_mime_parser_options_set_rfc2047_compliance_mode(options, GMIME_RFC_COMPLIANCE_LOOSE);
  const char* fallback[] = {"UTF-8", "windows-1252", nullptr};
  g_mime_parser_options_set_fallback_charsets(options, fallback);
  GPtr<GMimeMessage> mime(g_mime_parser_construct_message(parser.get(), options));
  g_mime_parser_options_free(options);
  if (!mime) return {};
  return GmailLabels(Header(GMIME_OBJECT(mime.get()), "X-Gmail-Labels"));
}

namespace {

// The counterpart of Converter::Problem for the parsing stage, where there is no Converter yet.
// ConvertParsed copies these into one later.
void AddParseProblem(std::vector<std::string>* problems, const char* text) {
  if (std::find(problems->begin(), problems->end(), text) == problems->end()) {
    problems->emplace_back(text);
  }
}

}  // namespace

// Must stay where it was made: the stream holds a pointer to `view`, and `view` and `decoded`
// point into the bytes. Copying or moving it after Parse would leave those pointers on the old
// object.
struct ParsedMime {
  std::string owned;                    // the bytes, when the parsed message holds them
  std::span<const std::uint8_t> bytes;  // the message as it came
  std::vector<std::string> problems;    // what parsing found wrong
  // GMime reads the message where it lies rather than from a copy: the memory stream is over an
  // array that only names the bytes, and does not own it. Read-only streams (and the parts'
  // substreams of them) use nothing of the array but its data and length. Members are released
  // in the reverse order, so the message goes before the stream and the stream before the bytes.
  GByteArray view{};
  GPtr<GMimeStream> stream;
  GPtr<GMimeMessage> mime;
  // Declared last and so released first, while the parts whose addresses are its keys still exist.
  DecodedParts decoded;
};

// Defined here because delete needs the complete ParsedMime, with the destructors of its members,
// and the type is defined in this file.
void ParsedMimeFree::operator()(ParsedMime* parsed) const { delete parsed; }

namespace {

void Parse(ParsedMime* p) {
  InitGmime();
  // NUL bytes do not stop the conversion, but ValidUtf8 drops them from text, so the message is
  // marked and its original kept. The test for empty comes first because memchr must not be given
  // a null pointer.
  if (!p->bytes.empty() && std::memchr(p->bytes.data(), 0, p->bytes.size()) != nullptr) {
    AddParseProblem(&p->problems, "the message holds NUL bytes");
  }
  std::span<const std::uint8_t> bytes = p->bytes;
  // GByteArray keeps its length in a guint, so a longer message has to be cut or its length would
  // wrap round. `p->bytes` still covers all of it.
  if (bytes.size() > G_MAXUINT) {
    AddParseProblem(&p->problems, "the message is larger than 4 GB; only its first 4 GB were read");
    bytes = bytes.first(G_MAXUINT);
  }
  p->view = GByteArray{const_cast<guint8*>(bytes.data()), static_cast<guint>(bytes.size())};
  p->stream.reset(g_mime_stream_mem_new_with_byte_array(&p->view));
  // Without this the stream would free the array when it is released, although it is a member of
  // ParsedMime and its data belongs to someone else.
  g_mime_stream_mem_set_owner(GMIME_STREAM_MEM(p->stream.get()), FALSE);
  GPtr<GMimeParser> parser(g_mime_parser_new_with_stream(p->stream.get()));
  g_mime_parser_set_format(parser.get(), GMIME_FORMAT_MESSAGE);
  GMimeParserOptions* options = g_mime_parser_options_new();
  g_mime_parser_options_set_rfc2047_compliance_mode(options, GMIME_RFC_COMPLIANCE_LOOSE);
  g_mime_parser_options_set_address_compliance_mode(options, GMIME_RFC_COMPLIANCE_LOOSE);
  g_mime_parser_options_set_parameter_compliance_mode(options, GMIME_RFC_COMPLIANCE_LOOSE);
  const char* fallback[] = {"UTF-8", "windows-1252", nullptr};
  g_mime_parser_options_set_fallback_charsets(options, fallback);
  g_mime_parser_options_set_warning_callback(
      options,
      [](gint64, GMimeParserWarning warning, const gchar*, gpointer data) {
        auto* problems = static_cast<std::vector<std::string>*>(data);
        switch (warning) {
          case GMIME_WARN_MALFORMED_MULTIPART:
            AddParseProblem(problems, "a multipart part is not closed or holds no parts");
            break;
          case GMIME_WARN_TRUNCATED_MESSAGE:
            AddParseProblem(problems, "the message is cut short");
            break;
          case GMIME_WARN_MALFORMED_MESSAGE:
            AddParseProblem(problems, "the message is malformed");
            break;
          case GMIME_CRIT_INVALID_HEADER_NAME:
            AddParseProblem(problems, "a header has an invalid name");
            break;
          case GMIME_CRIT_MULTIPART_WITHOUT_BOUNDARY:
            AddParseProblem(problems, "a multipart part names no boundary");
            break;
          case GMIME_CRIT_NESTING_OVERFLOW:
            AddParseProblem(problems, "MIME parts nested too deeply");
            break;
          case GMIME_CRIT_PART_WITHOUT_HEADERS_OR_CONTENT:
            AddParseProblem(problems, "a MIME part has neither headers nor content");
            break;
          default:
            break;  // tolerated quirks: the message converts whole
        }
      },
      &p->problems);
  p->mime.reset(g_mime_parser_construct_message(parser.get(), options));
  g_mime_parser_options_free(options);
  // No message at all: `decoded` stays empty, and ConvertParsed makes a bare item around the
  // original.
  if (!p->mime) return;
  // The parts' contents are decoded here too, so that this work is done by whoever parses.
  g_mime_message_foreach(
      p->mime.get(),
      [](GMimeObject*, GMimeObject* part, gpointer data) {
        auto* parsed = static_cast<ParsedMime*>(data);
        // Tested before decoding, because the arguments of emplace are worked out even when the
        // key is already there, and a large part would then be decoded twice.
        if (GMIME_IS_PART(part) && !parsed->decoded.contains(GMIME_PART(part))) {
          parsed->decoded.emplace(GMIME_PART(part),
                                  PartData::Decode(GMIME_PART(part), &parsed->view));
        }
      },
      p);
}

ConvertedMail ConvertParsed(const ParsedMime& parsed, const MimeInput& input,
                            pst::PstWriter& target) {
  ConvertedMail out;
  // The fields are given by position: target, problems, unnamed, write_failure, raw, embedding. A
  // field inserted into Converter before these shifts them, here and in `keep` below.
  Converter c{target, {}, 0, Status::Ok(), {}, 0};
  c.raw = std::string_view(reinterpret_cast<const char*>(parsed.bytes.data()), parsed.bytes.size());
  c.decoded = &parsed.decoded;
  c.source = &parsed.view;
  pst::NewMessage& message = out.item.message;
  for (const std::string& problem : parsed.problems) c.Problem(problem);
  GMimeMessage* const mime = parsed.mime.get();

  // The read state is settled in this order: what the source knows, then the status headers, then
  // the Gmail labels, then the source's default. Each step acts only when the ones before it left
  // the state open.
  MailFlags flags = input.flags;
  if (mime) {
    GMimeObject* object = GMIME_OBJECT(mime);
    if (g_mime_header_list_get_count(g_mime_object_get_header_list(object)) == 0) {
      c.Problem("the message has no headers");
    }
    ConvertInto(c, mime, &message, input.file_time, 0);
    HeaderFlags(object, &flags);
    out.gmail_labels = GmailLabels(Header(object, "X-Gmail-Labels"));
    // A message with labels counts as read unless "Unread" is among them. Without labels nothing
    // is concluded and the state stays open.
    if (!flags.read && !out.gmail_labels.empty()) {
      flags.read = std::find(out.gmail_labels.begin(), out.gmail_labels.end(), "Unread") ==
                   out.gmail_labels.end();
    }
    if (!flags.flagged) {
      flags.flagged = std::find(out.gmail_labels.begin(), out.gmail_labels.end(), "Starred") !=
                      out.gmail_labels.end();
    }
  } else {
    c.Problem("the message could not be parsed");
    // The least an item needs to be listed: a class, a subject and, if known, a time. What the
    // message held is then found in the attached original.
    message.properties.SetString(prop_id::kMessageClass, "IPM.Note");
    message.properties.SetString(prop_id::kSubject, "");
    if (input.file_time != 0) {
      SetTime(&message.properties, prop_id::kMessageDeliveryTime, input.file_time);
    }
  }
  if (!c.write_failure.ok())
    c.Problem("an attachment could not be written: " + c.write_failure.message());
  if (!c.problems.empty()) {
    // Nothing is lost: the message as it came is kept beside what could be read of it.
    const std::string_view raw = c.raw;
    // A Converter of its own, so that a failure to write the original is told apart from the
    // failures already reported in `c`.
    Converter keep{target, {}, 0, Status::Ok(), {}, 0};
    AddFileAttachment(keep, &message, "original.eml", "message/rfc822", raw, input.file_time);
    for (std::size_t i = 0; i < c.problems.size(); ++i) {
      out.item.damage += (i > 0 ? "; " : "") + c.problems[i];
    }
    if (!keep.write_failure.ok()) out.item.damage += "; the original could not be kept";
  }

  // State: read, answered, forwarded, flagged.
  pst::PropertyBag& bag = message.properties;
  const bool read = flags.read.value_or(input.read_by_default);
  std::uint32_t message_flags =
      static_cast<std::uint32_t>(bag.GetInt32(prop_id::kMessageFlags).value_or(0));
  // ConvertInto has set the read bit already, so it is cleared first; otherwise an unread message
  // would stay marked as read.
  message_flags &= ~kMsgFlagRead;
  if (read) message_flags |= kMsgFlagRead;
  // Tested again because the original may have been attached after ConvertInto worked out the
  // flags.
  if (!message.attachments.empty()) message_flags |= kMsgFlagHasAttach;
  if (flags.draft) message_flags |= kMsgFlagUnsent;
  bag.SetInt32(prop_id::kMessageFlags, message_flags);
  // There is one verb and one icon for each message, so a message both answered and forwarded is
  // shown as answered.
  if (flags.answered) {
    bag.SetInt32(id::kLastVerbExecuted, 102);  // replied to sender
    bag.SetInt32(id::kIconIndex, 0x105);
  } else if (flags.forwarded) {
    bag.SetInt32(id::kLastVerbExecuted, 104);
    bag.SetInt32(id::kIconIndex, 0x106);
  }
  if (flags.flagged) {
    bag.SetInt32(id::kFlagStatus, 2);
    bag.SetInt32(id::kFollowupIcon, 6);
    bag.SetInt32(0x0E2B, 1);  // a to-do item
    auto request =
        target.RegisterName(pst::PropertyName::Numbered(pst::property_set::kCommon, 0x8530));
    if (request.ok()) bag.SetString(*request, "Follow up");
  }
  // The size of the message as it came, not of what was made from it, capped to fit a signed
  // 32-bit value.
  bag.SetInt32(prop_id::kMessageSize,
               static_cast<std::uint32_t>(std::min<std::size_t>(parsed.bytes.size(), 0x7FFFFFFF)));
  return out;
}

}  // namespace

// Parses and converts in one call on the caller's thread. The bytes are not copied, so
// `input.bytes` must stay valid until this returns.
ConvertedMail ConvertMimeMessage(const MimeInput& input, pst::PstWriter& target) {
  ParsedMime parsed;
  parsed.bytes = input.bytes;
  Parse(&parsed);
  return ConvertParsed(parsed, input, target);
}

ParsedMimePtr ParseMimeMessage(std::string bytes) {
  ParsedMimePtr parsed(new ParsedMime());
  parsed->owned = std::move(bytes);
  // Set only after the string has been moved into place: a short string lies inside the
  // std::string object itself, so a span taken before the move would point at the old one.
  parsed->bytes = {reinterpret_cast<const std::uint8_t*>(parsed->owned.data()),
                   parsed->owned.size()};
  Parse(parsed.get());
  return parsed;
}

// The bytes of the message as it came, without the decoded parts, which take memory of their own
// on top.
std::size_t ParsedSize(const ParsedMime& parsed) { return parsed.bytes.size(); }

// The second half for a message parsed earlier, possibly on another thread. The bytes come from
// `parsed`; of `input` only the flags, the file time and the read default are used. `parsed` is
// not changed, but must live until this returns.
ConvertedMail ConvertParsedMessage(const ParsedMime& parsed, const MimeInput& input,
                                   pst::PstWriter& target) {
  return ConvertParsed(parsed, input, target);
}

}  // namespace zorvane::sources
