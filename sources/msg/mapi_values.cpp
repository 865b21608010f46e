/*
 * Turns 8-bit text from message files and TNEF streams into UTF-16LE and fills the gaps a store
 * would trip over. SetEightBitText is the way in for a property: it hands the bytes to
 * EightBitToUtf16Le, which uses the built-in Windows-1252 conversion or goes through iconv under
 * the name IconvName gives. A failed conversion comes back as an empty optional, and the property
 * then keeps its 8-bit type and bytes. CompleteMessage works on a message whose recipients are
 * already in place, since it builds the display lists from them.
 */
#include "sources/msg/mapi_values.h"

#include <iconv.h>

#include <algorithm>
#include <iterator>

#include "pst/messaging/message_copy.h"
#include "pst/messaging/property_ids.h"
#include "pst/util/text.h"

namespace zorvane::sources {
namespace {

// The name iconv knows a Windows code page by.
std::string IconvName(std::uint32_t codepage) {
  switch (codepage) {
    case 20127:
      return "ASCII";
    case 20866:
      return "KOI8-R";
    case 21866:
      return "KOI8-U";
    case 28605:
      return "ISO-8859-15";
    case 50220:
    case 50221:
    case 50222:
      return "ISO-2022-JP";
    case 51932:
      return "EUC-JP";
    case 51936:
      return "GB2312";
    case 51949:
      return "EUC-KR";
    case 52936:
      return "HZ";
    case 54936:
      return "GB18030";
    case 10000:
      return "MACINTOSH";
    default:
      break;
  }
  // The ISO 8859 parts are numbered in a row, so 28592 gives ISO-8859-2.
  if (codepage >= 28591 && codepage <= 28599) return "ISO-8859-" + std::to_string(codepage - 28590);
  // A number with no such converter is not caught here; iconv_open refuses the name and Convert
  // returns nothing.
  return "CP" + std::to_string(codepage);
}

std::optional<std::vector<std::uint8_t>> Convert(std::span<const std::uint8_t> text,
                                                 const std::string& from) {
  iconv_t cd = iconv_open("UTF-16LE", from.c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  // Four bytes out for each byte in, plus a little for empty text. Should that still be too small,
  // iconv fails and the text counts as not convertible.
  std::vector<std::uint8_t> out(text.size() * 4 + 16);
  char* in = const_cast<char*>(reinterpret_cast<const char*>(text.data()));
  std::size_t in_left = text.size();
  char* put = reinterpret_cast<char*>(out.data());
  std::size_t out_left = out.size();
  std::size_t r = iconv(cd, &in, &in_left, &put, &out_left);
  // The call without input writes out whatever the converter still holds, so it has to come before
  // iconv_close and before the length is taken.
  if (r != static_cast<std::size_t>(-1)) r = iconv(cd, nullptr, nullptr, &put, &out_left);
  iconv_close(cd);
  if (r == static_cast<std::size_t>(-1) || in_left != 0) return std::nullopt;
  // Three ASCII letters get a buffer of 28 bytes and leave 22 unused, so 6 remain.
  out.resize(out.size() - out_left);
  return out;
}

}  // namespace

std::optional<std::vector<std::uint8_t>> EightBitToUtf16Le(std::span<const std::uint8_t> text,
                                                           std::uint32_t codepage) {
  while (!text.empty() && text.back() == 0) text = text.first(text.size() - 1);
  if (codepage == 0 || codepage == 1252) return pst::Cp1252ToUtf16Le(text);
  if (codepage == 65001) {
    auto out = Convert(text, "UTF-8");
    return out;
  }
  if (codepage == 1200) {  // already UTF-16LE
    return std::vector<std::uint8_t>(text.begin(), text.begin() + (text.size() & ~std::size_t{1}));
  }
  return Convert(text, IconvName(codepage));
}

bool LeftOutOfItem(std::uint16_t id) {
  // The binary search needs kNotCarried in ascending order; an ID out of place could be missed and
  // carried into the item.
  if (std::binary_search(std::begin(pst::kNotCarried), std::end(pst::kNotCarried), id)) {
    return true;
  }
  switch (id) {
    case 0x340D:  // PidTagStoreSupportMask: what the old store could do
    case 0x340F:  // PidTagStoreUnicodeMask
    case 0x3414:  // the old store's provider
      return true;
    default:
      return false;
  }
}

void SetEightBitText(pst::PropertyBag& bag, std::uint16_t id, std::uint16_t type,
                     std::span<const std::uint8_t> value, std::uint32_t codepage) {
  using pst::prop_type::kMultipleString;
  using pst::prop_type::kMultipleString8;
  using pst::prop_type::kString;
  if (type != kMultipleString8) {
    if (auto text = EightBitToUtf16Le(value, codepage)) {
      bag.Set(pst::MakeTag(id, kString), std::move(*text));
    } else {
      while (!value.empty() && value.back() == 0) value = value.first(value.size() - 1);
      // The type stays as it was, so that readers do not take unconverted bytes for UTF-16.
      bag.Set(pst::MakeTag(id, type), {value.begin(), value.end()});
    }
    return;
  }
  auto elements = pst::MultiValueElements(type, value);
  if (!elements) return;
  std::vector<std::vector<std::uint8_t>> converted;
  for (auto e : *elements) {
    auto text = EightBitToUtf16Le(e, codepage);
    // One tag covers all the elements, so a single one that fails sends the whole value back to
    // its 8-bit form.
    if (!text) {
      bag.Set(pst::MakeTag(id, type), {value.begin(), value.end()});
      return;
    }
    converted.push_back(std::move(*text));
  }
  // The spans point into `converted`, which must stay alive until EncodeMultiValue has run.
  std::vector<std::span<const std::uint8_t>> spans(converted.begin(), converted.end());
  bag.Set(pst::MakeTag(id, kMultipleString), pst::EncodeMultiValue(spans));
}

void CompleteMessage(pst::NewMessage& message) {
  using namespace pst;
  PropertyBag& p = message.properties;
  if (p.Find(prop_id::kMessageClass) == nullptr) p.SetString(prop_id::kMessageClass, "IPM.Note");
  if (p.Find(prop_id::kMessageFlags) == nullptr) p.SetInt32(prop_id::kMessageFlags, 0x01);
  // The display lists Outlook keeps beside the recipient table (To, Cc, Bcc), when missing.
  constexpr std::uint16_t kDisplayIds[3] = {prop_id::kDisplayTo, 0x0E03, 0x0E02};
  for (int kind = 1; kind <= 3; ++kind) {
    const std::uint16_t display = kDisplayIds[kind - 1];
    if (p.Find(display) != nullptr) continue;
    std::string names;
    bool any = false;
    for (const PropertyBag& r : message.recipients) {
      auto type = r.GetInt32(prop_id::kRecipientType);
      // The low four bits hold the kind and higher bits are flags: 0x10000001 counts as 1, a To
      // recipient.
      if (!type || (*type & 0x0F) != kind) continue;
      const PropertyBag::Value* name = r.Find(prop_id::kDisplayName);
      std::string text;
      if (name != nullptr && name->type == prop_type::kString) text = Utf16LeToUtf8(name->data());
      if (name != nullptr && name->type == prop_type::kString8) text = Cp1252ToUtf8(name->data());
      // Testing `any` rather than `names` keeps a place for a recipient without a name: an empty
      // name and then Ann give "; Ann".
      if (any) names += "; ";
      names += text;
      any = true;
    }
    if (any) p.SetString(display, names);
  }
}

}  // namespace zorvane::sources
