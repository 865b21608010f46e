/*
 * Converts each card of a vCard file into an Outlook contact and hands it to the caller's
 * callback. ReadVcardFile parses the file and gives each card its own ContactMaker, which first
 * walks the properties, writing simple ones at once and collecting those that compete for a
 * limited number of fields. Names, e-mail addresses, phones and addresses are then settled in that
 * order, as later steps use the display name and company found earlier. What finds no field
 * becomes a line in the contact's notes, which Finish writes last.
 */
#include "sources/pim/vcard.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <map>
#include <optional>

#include "pst/ltp/property_types.h"
#include "pst/messaging/store.h"
#include "sources/pim/pim_item.h"
#include "sources/pim/pim_text.h"
#include "sources/pim/vcard_parser.h"

namespace zorvane::sources {
namespace {

using pim::ItemBuilder;
using pim::Trim;
using pim::Upper;
using pim::VcardProperty;
namespace lid = pim::lid;
namespace tag = pim::tag;
using pst::property_set::kAddress;

// The largest file read: it is held whole while its cards are read (photos make cards large).
constexpr std::uint64_t kFileLimit = 256ull << 20;

// Further IDs of contact properties.
constexpr std::uint16_t kGivenName = 0x3A06;
constexpr std::uint16_t kSurname = 0x3A11;
constexpr std::uint16_t kMiddleName = 0x3A44;
constexpr std::uint16_t kDisplayNamePrefix = 0x3A45;
constexpr std::uint16_t kGeneration = 0x3A05;
constexpr std::uint16_t kNickname = 0x3A4F;
constexpr std::uint16_t kCompanyName = 0x3A16;
constexpr std::uint16_t kDepartmentName = 0x3A18;
constexpr std::uint16_t kTitle = 0x3A17;
constexpr std::uint16_t kProfession = 0x3A46;
constexpr std::uint16_t kBirthday = 0x3A42;
constexpr std::uint16_t kWeddingAnniversary = 0x3A41;
constexpr std::uint16_t kPersonalHomePage = 0x3A50;
constexpr std::uint16_t kBusinessHomePage = 0x3A51;
constexpr std::uint16_t kGender = 0x3A4D;
constexpr std::uint16_t kSpouseName = 0x3A48;
constexpr std::uint16_t kManagerName = 0x3A4E;
constexpr std::uint16_t kAssistant = 0x3A30;
constexpr std::uint16_t kPostalAddress = 0x3A15;
// These three are IDs of named properties in the kAddress set and go through NamedString or
// NamedTime; the 16-bit ones above are written by ID alone.
constexpr std::uint32_t kLidHtml = 0x802B;
constexpr std::uint32_t kLidBirthdayLocal = 0x80DE;
constexpr std::uint32_t kLidWeddingAnniversaryLocal = 0x80DF;

// Telephone properties.
constexpr std::uint16_t kBusinessPhone = 0x3A08, kBusiness2Phone = 0x3A1B, kHomePhone = 0x3A09,
                        kHome2Phone = 0x3A2F, kMobilePhone = 0x3A1C, kPagerPhone = 0x3A21,
                        kCarPhone = 0x3A1E, kIsdnNumber = 0x3A2D, kBusinessFax = 0x3A24,
                        kHomeFax = 0x3A25, kPrimaryFax = 0x3A23, kOtherPhone = 0x3A1F,
                        kPrimaryPhone = 0x3A1A, kAssistantPhone = 0x3A2E, kCallbackPhone = 0x3A02,
                        kRadioPhone = 0x3A1D, kTtyTddPhone = 0x3A4B, kCompanyMainPhone = 0x3A57,
                        kTelexNumber = 0x3A2C;

// The parts of an address, as the ADR value orders them.
struct Address {
  std::string po_box, street, city, region, postal_code, country;
  // The address as display text, with empty parts leaving no blank lines or stray separators.
  // Street "1 Main St", city "Springfield", region "IL", postal code "62701" and country "USA"
  // give three lines, the second being "Springfield, IL 62701". An address with no parts gives an
  // empty string, which Addresses uses to skip it.
  std::string Text() const {
    std::string out = street;
    auto line = [&](const std::string& s) {
      if (s.empty()) return;
      if (!out.empty()) out += "\r\n";
      out += s;
    };
    if (!po_box.empty()) line("PO Box " + po_box);
    std::string city_line = city;
    if (!region.empty()) city_line += (city_line.empty() ? "" : ", ") + region;
    if (!postal_code.empty()) city_line += (city_line.empty() ? "" : " ") + postal_code;
    line(city_line);
    line(country);
    return out;
  }
};

// Address slots: home, work, other (PidLidPostalAddressId 1, 2, 3).
struct AddressSlot {
  // For each part either this ID or the matching lid_ below is used; WriteAddress looks at the ID
  // first and takes 0 to mean the named one.
  std::uint16_t street, city, region, postal_code, country, po_box;  // 0: named property
  std::uint32_t lid_street, lid_city, lid_region, lid_postal_code, lid_country, lid_po_box;
  // The whole address as text, a named property in each of the three slots.
  std::uint32_t lid_full;
};
constexpr AddressSlot kHomeSlot{0x3A5D, 0x3A59, 0x3A5C, 0x3A5B, 0x3A5A, 0x3A5E,           0,
                                0,      0,      0,      0,      0,      lid::kHomeAddress};
constexpr AddressSlot kWorkSlot{0,
                                0,
                                0,
                                0,
                                0,
                                0,
                                lid::kWorkAddressStreet,
                                lid::kWorkAddressCity,
                                lid::kWorkAddressState,
                                lid::kWorkAddressPostalCode,
                                lid::kWorkAddressCountry,
                                lid::kWorkAddressPostOfficeBox,
                                lid::kWorkAddress};
constexpr AddressSlot kOtherSlot{
    0x3A63, 0x3A5F, 0x3A62, 0x3A61, 0x3A60, 0x3A64, 0, 0, 0, 0, 0, 0, lid::kOtherAddress};

std::string Text(const VcardProperty& p) { return Trim(pim::UnescapeText(p.value)); }

// Splits a structured value by position. Empty components stay in the list as empty strings, so
// "Doe;;Q" still has "Q" at index 2, where Names looks for the middle name.
std::vector<std::string> Components(const VcardProperty& p) {
  std::vector<std::string> out;
  for (const std::string& c : pim::SplitComponents(p.value, ';')) {
    // A component may itself be a list ("street 1,street 2"): its items go on separate lines
    // for streets, and are joined with spaces elsewhere by the caller.
    std::vector<std::string> items;
    for (const std::string& item : pim::SplitComponents(c, ',')) {
      // Unescaping comes after both splits; done earlier, an escaped comma or semicolon would look
      // like a separator.
      std::string t = Trim(pim::UnescapeText(item));
      if (!t.empty()) items.push_back(t);
    }
    std::string joined;
    for (const std::string& t : items) joined += (joined.empty() ? "" : " ") + t;
    out.push_back(joined);
  }
  return out;
}

// Cards may leave out trailing components, so an index past the end reads as empty.
std::string Component(const std::vector<std::string>& c, std::size_t i) {
  return i < c.size() ? c[i] : std::string();
}

std::string JoinWords(std::initializer_list<std::string> parts) {
  std::string out;
  for (const std::string& p : parts) {
    if (p.empty()) continue;
    if (!out.empty()) out += ' ';
    out += p;
  }
  return out;
}

// The FILETIME of a date ("1980-05-17", "19800517", with any time after it) at midnight UTC;
// nothing for a date without a year ("--0517") or text that is no date.
std::optional<std::uint64_t> ParseDate(const std::string& text) {
  std::string digits;
  std::size_t i = 0;
  if (text.rfind("--", 0) == 0) return std::nullopt;
  // Collects up to eight digits and allows a hyphen only after the year and after the month.
  // "1980-05-17T10:00" stops at 19800517, while "1980-5-17" breaks off at its second hyphen with
  // five digits and is refused below.
  for (; i < text.size() && digits.size() < 8; ++i) {
    char c = text[i];
    if (c >= '0' && c <= '9') {
      digits.push_back(c);
    } else if (c == '-' && (digits.size() == 4 || digits.size() == 6)) {
      continue;
    } else {
      break;
    }
  }
  if (digits.size() != 8) return std::nullopt;
  // All eight characters are digits here, so stoi cannot throw.
  int y = std::stoi(digits.substr(0, 4));
  int m = std::stoi(digits.substr(4, 2));
  int d = std::stoi(digits.substr(6, 2));
  // FILETIME counts from 1601, so earlier years have no value.
  if (y < 1601 || y > 9999 || m < 1 || m > 12 || d < 1 || d > 31) return std::nullopt;
  return pim::FileTimeFromUnix(pim::DaysFromCivil(y, m, d) * 86400);
}

// A picture's type, from its bytes.
std::pair<std::string, std::string> PictureType(const std::string& bytes) {
  // rfind with position 0 compares only the beginning, so a signature further into the data does
  // not count.
  if (bytes.rfind("\xFF\xD8\xFF", 0) == 0) return {".jpg", "image/jpeg"};
  if (bytes.rfind("\x89PNG", 0) == 0) return {".png", "image/png"};
  if (bytes.rfind("GIF8", 0) == 0) return {".gif", "image/gif"};
  if (bytes.rfind("BM", 0) == 0) return {".bmp", "image/bmp"};
  // Attach also calls this for sounds and keys, which end up here unless their bytes start like a
  // picture.
  return {".bin", "application/octet-stream"};
}

// The bytes of an inline binary value: base64 in 2.1/3.0, a data: URI in 4.0.
std::optional<std::string> InlineBytes(const VcardProperty& p) {
  // A value flagged binary holds the bytes themselves, so it must not be trimmed or decoded again.
  if (p.binary) return p.value;
  const std::string v = Trim(p.value);
  if (v.size() > 5 && Upper(v.substr(0, 5)) == "DATA:") {
    std::size_t comma = v.find(',');
    if (comma == std::string::npos) return std::nullopt;
    // Looks for the base64 mark only before the comma, so the payload cannot be mistaken for it. A
    // data URI in another encoding gives nothing, and callers then treat the value as text.
    if (Upper(v.substr(0, comma)).find(";BASE64") == std::string::npos) return std::nullopt;
    if (auto bytes = pim::DecodeBase64(std::string_view(v).substr(comma + 1))) {
      return std::string(bytes->begin(), bytes->end());
    }
  }
  return std::nullopt;
}

// Whether a property is preferred: TYPE=PREF (2.1, 3.0) or PREF=1 (4.0).
bool Preferred(const VcardProperty& p) { return p.HasType("PREF") || p.Param("PREF") == "1"; }

// One property as a line of the notes, for what has no Outlook field.
std::string NoteLine(const VcardProperty& p, const std::string& label) {
  // Builds "NAME (types): value", with the group's label listed after the types: a TEL of type
  // HOME labelled "Cabin" starts "TEL (HOME,Cabin): ".
  std::string name = p.name;
  std::string types;
  for (const auto& [n, v] : p.params) {
    if (n == "TYPE" || n == "LABEL") types += (types.empty() ? "" : ",") + v;
  }
  if (!label.empty()) types += (types.empty() ? "" : ",") + label;
  if (!types.empty()) name += " (" + pim::ValidUtf8(types) + ")";
  std::string value;
  if (p.binary) {
    // Raw bytes would be unreadable in the notes, so only their number is given.
    value = "<" + std::to_string(p.value.size()) + " bytes>";
  } else {
    value = pim::UnescapeText(p.value);
    for (char& c : value) {
      // Structured values read as words: "a;b" becomes "a b".
      if (c == ';') c = ' ';
    }
    value = Trim(value);
  }
  return name + ": " + value;
}

// Builds one contact from one card. An object serves a single card: Make moves the item out, and
// the flags and collected lists are not reset.
class ContactMaker {
 public:
  // The builder gets a pointer into item_, so item_ must be constructed before it; the member
  // order at the end of the class sees to that.
  ContactMaker(pst::PstWriter& target, const pim::Vcard& card)
      : card_(card), b_(target, &item_.message.properties) {}

  ConvertedItem Make() {
    // Runs over the whole card first because a label may stand after the property it describes,
    // and Take already asks for labels.
    Labels();
    for (const VcardProperty& p : card_.properties) Take(p);
    Names();
    Emails();
    Phones();
    Addresses();
    // Last, since each step before it may still add lines to extra_, which go into the body here.
    Finish();
    return std::move(item_);
  }

  // The builder's outcome, to be checked after Make and before the item is used.
  Status status() const { return b_.status(); }

 private:
  // Apple's labels of grouped properties ("item1.X-ABLabel:_$!<Other>!$_").
  void Labels() {
    for (const VcardProperty& p : card_.properties) {
      if (p.name == "X-ABLABEL" && !p.group.empty()) {
        std::string label = Text(p);
        // The wrapper takes four characters on each side, so with "Other" inside the text is 13
        // long and substr(4, 5) leaves the word. Custom labels come without it and are kept whole.
        if (label.rfind("_$!<", 0) == 0 && label.size() > 8)
          label = label.substr(4, label.size() - 8);
        labels_[p.group] = label;
      }
    }
  }
  std::string LabelOf(const VcardProperty& p) const {
    if (p.group.empty()) return {};
    auto it = labels_.find(p.group);
    return it == labels_.end() ? std::string() : it->second;
  }

  // Keeps a property that has no free field as a line for the notes.
  void Extra(const VcardProperty& p) { extra_.push_back(NoteLine(p, LabelOf(p))); }

  // Sends each property one of three ways: written at once, collected for a later step, or passed
  // to Extra. Where a field holds one value the first in the card wins, and in most cases later
  // ones go to the notes.
  void Take(const VcardProperty& p) {
    const std::string& n = p.name;
    // These say nothing about the person to show in a contact; the labels were already read by
    // Labels.
    if (n == "VERSION" || n == "PRODID" || n == "REV" || n == "UID" || n == "X-ABUID" ||
        n == "X-ABLABEL" || n == "BEGIN" || n == "END") {
      return;
    }
    if (n == "FN") {
      if (fn_.empty()) fn_ = Text(p);
    } else if (n == "N") {
      if (name_.empty()) name_ = Components(p);
    } else if (n == "NICKNAME") {
      std::string all;
      for (const std::string& s : pim::SplitComponents(p.value, ',')) {
        std::string t = Trim(pim::UnescapeText(s));
        if (!t.empty()) all += (all.empty() ? "" : ", ") + t;
      }
      if (nickname_.empty()) {
        nickname_ = all;
      } else {
        Extra(p);
      }
    } else if (n == "EMAIL") {
      // Only collected here, because which address gets the first slot depends on the preference
      // marks of them all. The pointers refer to the card's own list.
      emails_.push_back(&p);
    } else if (n == "TEL") {
      phones_.push_back(&p);
    } else if (n == "ADR") {
      addresses_.push_back(&p);
    } else if (n == "LABEL") {
      labels_props_.push_back(&p);
    } else if (n == "ORG") {
      // Only the first organisation fills company and department; a further one goes to the notes
      // whole.
      if (!org_.empty()) return Extra(p);
      org_ = Components(p);
    } else if (n == "TITLE") {
      SetOnce(kTitle, p);
    } else if (n == "ROLE") {
      SetOnce(kProfession, p);
    } else if (n == "NOTE") {
      std::string t = pim::UnescapeText(p.value);
      // Several notes are joined with a blank line between them, in the card's order.
      if (!t.empty()) notes_ += (notes_.empty() ? "" : "\r\n\r\n") + t;
    } else if (n == "CATEGORIES") {
      for (const std::string& s : pim::SplitComponents(p.value, ',')) {
        std::string t = Trim(pim::UnescapeText(s));
        if (!t.empty() &&
            std::find(categories_.begin(), categories_.end(), t) == categories_.end()) {
          categories_.push_back(t);
        }
      }
    } else if (n == "BDAY") {
      Date(p, kBirthday, kLidBirthdayLocal);
    } else if (n == "ANNIVERSARY" || n == "X-ANNIVERSARY" || n == "X-MS-ANNIVERSARY" ||
               n == "X-EVOLUTION-ANNIVERSARY" ||
               (n == "X-ABDATE" && Upper(LabelOf(p)) == "ANNIVERSARY")) {
      Date(p, kWeddingAnniversary, kLidWeddingAnniversaryLocal);
    } else if (n == "URL") {
      std::string url = Text(p);
      // One home page of each kind fits, personal for type HOME and business for anything else; a
      // second of the same kind goes to the notes.
      if (p.HasType("HOME") && !Set(kPersonalHomePage)) {
        Put(kPersonalHomePage, url);
      } else if (!p.HasType("HOME") && !Set(kBusinessHomePage)) {
        Put(kBusinessHomePage, url);
        b_.NamedString(kAddress, kLidHtml, url);
      } else {
        Extra(p);
      }
    } else if (n == "PHOTO") {
      Photo(p);
    } else if (n == "GENDER" || n == "X-GENDER") {
      // GENDER may carry free text after a semicolon, so only the first component is compared:
      // "F;text" counts as F.
      std::string g = Upper(Trim(pim::SplitComponents(p.value, ';')[0]));
      if (g == "F" || g == "FEMALE") {
        Gender(1);
      } else if (g == "M" || g == "MALE") {
        Gender(2);
      } else {
        Extra(p);
      }
    } else if (n == "X-SPOUSE" || n == "X-MS-SPOUSE" || n == "X-EVOLUTION-SPOUSE") {
      SetOnce(kSpouseName, p);
    } else if (n == "X-MANAGER" || n == "X-MS-MANAGER" || n == "X-EVOLUTION-MANAGER") {
      SetOnce(kManagerName, p);
    } else if (n == "X-ASSISTANT" || n == "X-MS-ASSISTANT" || n == "X-EVOLUTION-ASSISTANT") {
      SetOnce(kAssistant, p);
    } else if (n == "IMPP" || n == "X-AIM" || n == "X-JABBER" || n == "X-ICQ" || n == "X-MSN" ||
               n == "X-YAHOO" || n == "X-SKYPE" || n == "X-GOOGLE-TALK" || n == "X-MS-IMADDRESS" ||
               n == "X-SKYPE-USERNAME") {
      // There is one field for a messaging address. The first one with text takes it, whatever its
      // service; others go to the notes, where their property name still tells the service.
      if (!im_set_) {
        std::string t = Text(p);
        if (!t.empty()) {
          b_.NamedString(kAddress, lid::kInstantMessagingAddress, t);
          im_set_ = true;
          return;
        }
      }
      Extra(p);
    } else if (n == "X-MS-OL-DEFAULT-POSTAL-ADDRESS") {
      // Text that is no number gives 0, which matches no slot, as Addresses compares with 1 to 3.
      default_postal_ = std::atoi(Text(p).c_str());
    } else if (n == "X-MS-OL-DESIGN") {
      return;  // Outlook's layout of its electronic business card
    } else if (n == "X-ABSHOWAS") {
      show_as_company_ = Upper(Text(p)) == "COMPANY";
    } else if (p.binary || InlineBytes(p)) {
      Attach(p);
    } else {
      Extra(p);
    }
  }

  // Whether the contact already has this property; SetOnce, Date, the URL branch and Phones rely
  // on it to avoid overwriting an earlier value.
  bool Set(std::uint16_t id) const { return item_.message.properties.Find(id) != nullptr; }
  void Put(std::uint16_t id, const std::string& value) { b_.String(id, value); }
  void SetOnce(std::uint16_t id, const VcardProperty& p) {
    std::string t = Text(p);
    if (t.empty()) return;
    if (Set(id)) return Extra(p);
    Put(id, t);
  }
  void Gender(std::uint16_t value) {
    // The bag takes the integer as raw bytes, low byte first; the high byte is fixed at 0, so only
    // values up to 255 fit.
    b_.bag().Set(pst::MakeTag(kGender, pst::prop_type::kInteger16),
                 {static_cast<std::uint8_t>(value), 0});
  }
  void Date(const VcardProperty& p, std::uint16_t id, std::uint32_t local_lid) {
    auto when = ParseDate(Trim(p.value));
    // A date without a year cannot be stored as a time, so "--0517" stays readable in the notes,
    // as does a second date for the same field.
    if (!when || Set(id)) return Extra(p);
    b_.Time(id, *when);
    // The same midnight value is written to the fixed property and to its local-date counterpart,
    // so the two agree.
    b_.NamedTime(kAddress, local_lid, *when);
  }

  void Photo(const VcardProperty& p) {
    auto bytes = InlineBytes(p);
    if (!bytes || bytes->empty()) return Extra(p);  // a link
    if (has_photo_) return Attach(p);               // a second photo: an ordinary attachment
    // The type comes from the bytes, not from the card's TYPE parameter, and decides the file
    // name: JPEG data gives "ContactPicture.jpg".
    auto [ext, mime] = PictureType(*bytes);
    pst::NewAttachment a;
    auto& ap = a.properties;
    const std::string name = "ContactPicture" + ext;
    ap.SetInt32(tag::kAttachMethod, pst::attach_method::kByValue);
    ap.SetBinary(tag::kAttachDataBinary,
                 {reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()});
    ap.SetInt32(tag::kAttachSize, static_cast<std::uint32_t>(bytes->size()));
    ap.SetString(tag::kDisplayName, name);
    ap.SetString(tag::kAttachFilename, name);
    ap.SetString(tag::kAttachLongFilename, name);
    ap.SetString(tag::kAttachExtension, ext);
    ap.SetString(tag::kAttachMimeTag, mime);
    ap.SetInt32(tag::kRenderingPosition, 0xFFFFFFFF);
    // These two flags set the contact's picture apart from the ordinary attachments made by
    // Attach.
    ap.SetBool(tag::kAttachmentContactPhoto, true);
    ap.SetBool(tag::kAttachmentHidden, true);
    item_.message.attachments.push_back(std::move(a));
    // The contact itself also has to say that it has a picture, besides carrying the attachment.
    b_.NamedBool(kAddress, lid::kHasPicture, true);
    has_photo_ = true;
  }

  // Another inline binary value (a logo, a sound, a key) as an ordinary attachment.
  void Attach(const VcardProperty& p) {
    // Take and Photo come here once they have found inline data; a value without any would be kept
    // as text.
    auto bytes = InlineBytes(p);
    if (!bytes) return Extra(p);
    auto [ext, mime] = PictureType(*bytes);
    std::string name = p.name;
    // Names the file after the property in ASCII lower case: a LOGO with PNG data becomes
    // "logo.png".
    for (char& c : name) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    name += ext;
    pst::NewAttachment a;
    auto& ap = a.properties;
    ap.SetInt32(tag::kAttachMethod, pst::attach_method::kByValue);
    ap.SetBinary(tag::kAttachDataBinary,
                 {reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()});
    ap.SetInt32(tag::kAttachSize, static_cast<std::uint32_t>(bytes->size()));
    ap.SetString(tag::kDisplayName, name);
    ap.SetString(tag::kAttachLongFilename, name);
    ap.SetString(tag::kAttachExtension, ext);
    ap.SetString(tag::kAttachMimeTag, mime);
    ap.SetInt32(tag::kRenderingPosition, 0xFFFFFFFF);
    item_.message.attachments.push_back(std::move(a));
    // The notes get a line as well, so the property's types and label are not lost with the
    // attachment.
    extra_.push_back(NoteLine(p, LabelOf(p)) + " (attached as " + name + ")");
  }

  void Names() {
    // The N value has a fixed order: family, given, middle, prefix, suffix. The parts are kept in
    // members because Finish needs them for the file-as name.
    family_ = Component(name_, 0);
    given_ = Component(name_, 1);
    middle_ = Component(name_, 2);
    Put(kSurname, family_);
    Put(kGivenName, given_);
    Put(kMiddleName, middle_);
    Put(kDisplayNamePrefix, Component(name_, 3));
    Put(kGeneration, Component(name_, 4));
    Put(kNickname, nickname_);
    company_ = Component(org_, 0);
    Put(kCompanyName, company_);
    std::string department;
    // The first ORG component is the company, the rest are units inside it: "Acme;Sales;North"
    // gives the department "Sales, North".
    for (std::size_t i = 1; i < org_.size(); ++i) {
      if (!org_[i].empty()) department += (department.empty() ? "" : ", ") + org_[i];
    }
    Put(kDepartmentName, department);
    // The display name falls back step by step: FN, the name's parts in spoken order, the company,
    // then the first e-mail address in the card. Emails and Finish use the result, so this has to
    // run before them.
    display_ = fn_;
    if (display_.empty()) {
      display_ = JoinWords({Component(name_, 3), given_, middle_, family_, Component(name_, 4)});
    }
    if (display_.empty()) display_ = company_;
    if (display_.empty() && !emails_.empty()) display_ = Text(*emails_.front());
    Put(tag::kDisplayName, display_);
  }

  void Emails() {
    std::vector<const VcardProperty*> ordered = emails_;
    // Moves preferred addresses to the front and otherwise keeps the card's order, so the first
    // slot goes to a preferred one if there is any.
    std::stable_partition(ordered.begin(), ordered.end(),
                          [](const VcardProperty* p) { return Preferred(*p); });
    std::vector<std::uint32_t> list;
    std::uint32_t array_type = 0;
    for (const VcardProperty* p : ordered) {
      std::string address = Text(*p);
      if (address.rfind("mailto:", 0) == 0) address = address.substr(7);
      if (address.empty()) continue;
      const std::uint32_t k = static_cast<std::uint32_t>(list.size());
      // Outlook contacts have three e-mail slots. Empty addresses were skipped above without using
      // one, and a fourth goes to the notes.
      if (k == 3) {
        Extra(*p);
        continue;
      }
      // The property IDs of successive slots lie 0x10 apart, so the third address uses those of
      // the first plus 0x20.
      const std::uint32_t base = 0x10 * k;
      std::string type = p->HasType("X400") ? "X400" : "SMTP";
      b_.NamedString(kAddress, lid::kEmail1DisplayName + base,
                     display_.empty() ? address : display_ + " (" + address + ")");
      b_.NamedString(kAddress, lid::kEmail1AddressType + base, type);
      b_.NamedString(kAddress, lid::kEmail1EmailAddress + base, address);
      b_.NamedString(kAddress, lid::kEmail1OriginalDisplayName + base, address);
      list.push_back(k);
      // One bit for each slot in use, alongside the list of slot numbers: two addresses give the
      // list 0, 1 and the mask 3.
      array_type |= 1u << k;
    }
    if (!list.empty()) {
      b_.NamedInt32s(kAddress, lid::kAddressBookProviderEmailList, list);
      b_.NamedInt32(kAddress, lid::kAddressBookProviderArrayType, array_type);
    }
  }

  void Phones() {
    std::vector<const VcardProperty*> ordered = phones_;
    std::stable_partition(ordered.begin(), ordered.end(),
                          [](const VcardProperty* p) { return Preferred(*p); });
    for (const VcardProperty* p : ordered) {
      std::string number = Text(*p);
      // A number may be written as a tel: URI; the prefix is matched in any case. Taking four
      // characters of a shorter number is fine, as substr stops at the end.
      if (Upper(number.substr(0, 4)) == "TEL:") number = number.substr(4);
      if (number.empty()) continue;
      const std::string label = Upper(LabelOf(*p));
      auto has = [&](const char* t) { return p->HasType(t); };
      // The fields this number may go to, best first. The tests run from the most specific type to
      // the general ones, so a number typed both WORK and CELL is a mobile number, and FAX is
      // decided before HOME or WORK alone could claim it.
      std::vector<std::uint16_t> choices;
      if (has("CELL") || has("MOBILE") || label == "MOBILE" || label == "IPHONE") {
        choices = {kMobilePhone};
      } else if (has("PAGER")) {
        choices = {kPagerPhone};
      } else if (has("FAX")) {
        choices = has("HOME") ? std::vector<std::uint16_t>{kHomeFax, kPrimaryFax}
                              : std::vector<std::uint16_t>{kBusinessFax, kPrimaryFax};
      } else if (has("CAR")) {
        choices = {kCarPhone};
      } else if (has("ISDN")) {
        choices = {kIsdnNumber};
      } else if (has("X-ASSISTANT") || label == "ASSISTANT") {
        choices = {kAssistantPhone};
      } else if (has("X-CALLBACK") || label == "CALLBACK") {
        choices = {kCallbackPhone};
      } else if (has("X-RADIO")) {
        choices = {kRadioPhone};
      } else if (has("TEXTPHONE") || has("X-TTYTDD")) {
        choices = {kTtyTddPhone};
      } else if (has("X-COMPANY-MAIN") || label == "COMPANY MAIN") {
        choices = {kCompanyMainPhone};
      } else if (has("X-TELEX")) {
        choices = {kTelexNumber};
      } else if (has("WORK")) {
        choices = {kBusinessPhone, kBusiness2Phone};
      } else if (has("HOME")) {
        choices = {kHomePhone, kHome2Phone};
      } else if (has("MAIN") || label == "MAIN") {
        choices = {kPrimaryPhone};
      } else {
        // A number with no known type takes the other phone, then the primary one, which numbers
        // marked MAIN also use.
        choices = {kOtherPhone, kPrimaryPhone};
      }
      bool placed = false;
      // Takes the first field still free. Of three work numbers the first two fill the business
      // fields and the third goes to the notes; preferred ones come first, so they are placed
      // first.
      for (std::uint16_t id : choices) {
        if (!Set(id)) {
          Put(id, number);
          placed = true;
          break;
        }
      }
      if (!placed) Extra(*p);
    }
  }

  // Writes one address to a slot, choosing for each part between the fixed and the named property,
  // and adds the combined text.
  void WriteAddress(const AddressSlot& slot, const Address& a) {
    auto put = [&](std::uint16_t id, std::uint32_t named, const std::string& v) {
      if (id != 0) {
        Put(id, v);
      } else {
        b_.NamedString(kAddress, named, v);
      }
    };
    put(slot.street, slot.lid_street, a.street);
    put(slot.city, slot.lid_city, a.city);
    put(slot.region, slot.lid_region, a.region);
    put(slot.postal_code, slot.lid_postal_code, a.postal_code);
    put(slot.country, slot.lid_country, a.country);
    put(slot.po_box, slot.lid_po_box, a.po_box);
    b_.NamedString(kAddress, slot.lid_full, a.Text());
  }

  void Addresses() {
    bool used[3] = {false, false, false};  // home, work, other
    const AddressSlot* slots[3] = {&kHomeSlot, &kWorkSlot, &kOtherSlot};
    int mailing = -1;
    Address mailing_address;
    bool mailing_preferred = false;
    auto place = [&](const VcardProperty& p, const Address& a) -> int {
      // The type picks the slot, and a group label of home or work overrules it.
      int want = p.HasType("HOME") ? 0 : p.HasType("WORK") ? 1 : 2;
      if (Upper(LabelOf(p)) == "HOME") want = 0;
      if (Upper(LabelOf(p)) == "WORK") want = 1;
      // A second address of the same kind moves to the other slot if that is free. With two home
      // addresses already placed, a third has nowhere to go and is kept in the notes.
      int slot = !used[want] ? want : !used[2] ? 2 : -1;
      if (slot < 0) {
        Extra(p);
        return -1;
      }
      used[slot] = true;
      WriteAddress(*slots[slot], a);
      // Outlook's own cards name the mailing address: 1 home, 2 business, 3 other.
      const bool preferred = Preferred(p) || default_postal_ == slot + 1;
      // The first address placed is the mailing address until a preferred one comes; after that it
      // stays. A plain home address followed by a preferred work address makes work the mailing
      // address.
      if (mailing < 0 || (preferred && !mailing_preferred)) {
        mailing = slot;
        mailing_address = a;
        mailing_preferred = preferred;
      }
      return slot;
    };
    // Splits the value here instead of calling Components, because list items in a street belong
    // on separate lines rather than joined by spaces.
    for (const VcardProperty* p : addresses_) {
      std::vector<std::string> c;
      for (const std::string& part : pim::SplitComponents(p->value, ';')) {
        std::string lines;
        for (const std::string& item : pim::SplitComponents(part, ',')) {
          std::string t = Trim(pim::UnescapeText(item));
          if (!t.empty()) lines += (lines.empty() ? "" : "\r\n") + t;
        }
        c.push_back(lines);
      }
      Address a;
      a.po_box = Component(c, 0);
      std::string extended = Component(c, 1);
      std::string street = Component(c, 2);
      // The extended part, such as a flat or suite, has no field of its own and goes on the line
      // above the street.
      a.street = extended.empty() ? street : street.empty() ? extended : street + "\r\n" + extended;
      a.city = Component(c, 3);
      a.region = Component(c, 4);
      a.postal_code = Component(c, 5);
      a.country = Component(c, 6);
      // An ADR of nothing but separators must not take up a slot.
      if (a.Text().empty()) continue;
      place(*p, a);
    }
    // Labels stand for addresses of their type; one whose type has an address already says
    // the same thing again, other ones are kept as the address text.
    for (const VcardProperty* p : labels_props_) {
      int want = p->HasType("HOME") ? 0 : p->HasType("WORK") ? 1 : 2;
      if (used[want]) continue;
      std::string text = pim::UnescapeText(p->value);
      // Only the full text is written, as a label is not split into parts. It marks the slot as
      // used but never becomes the mailing address.
      used[want] = true;
      b_.NamedString(kAddress, slots[want]->lid_full, text);
    }
    if (mailing >= 0) {
      // The stored number is the slot index plus 1: 1 home, 2 work, 3 other. The lines below
      // repeat that address in the contact's general address properties, so both must come from
      // the same choice.
      b_.NamedInt32(kAddress, lid::kPostalAddressId, static_cast<std::uint32_t>(mailing + 1));
      Put(0x3A29, mailing_address.street);
      Put(0x3A27, mailing_address.city);
      Put(0x3A28, mailing_address.region);
      Put(0x3A2A, mailing_address.postal_code);
      Put(0x3A26, mailing_address.country);
      Put(0x3A2B, mailing_address.po_box);
      Put(kPostalAddress, mailing_address.Text());
    }
  }

  void Finish() {
    std::string file_as;
    std::uint32_t file_as_id = 0;
    // Picks the name the contact is filed under: the company if the card asks for it, else
    // "Family, Given Middle" as in "Doe, Jane Q", else the display name.
    if (show_as_company_ && !company_.empty()) {
      file_as = company_;
      file_as_id = kCompanyName;
    } else if (!family_.empty()) {
      file_as = family_;
      std::string rest = JoinWords({given_, middle_});
      if (!rest.empty()) file_as += ", " + rest;
      file_as_id = 0x8017;
    } else if (!display_.empty()) {
      file_as = display_;
      file_as_id = tag::kDisplayName;
    } else if (!company_.empty()) {
      file_as = company_;
      file_as_id = kCompanyName;
    }
    if (!file_as.empty()) {
      b_.NamedString(kAddress, lid::kFileUnder, file_as);
      b_.NamedInt32(kAddress, lid::kFileUnderId, file_as_id);
    }
    std::string subject = display_;
    auto now = static_cast<std::int64_t>(std::chrono::duration_cast<std::chrono::seconds>(
                                             std::chrono::system_clock::now().time_since_epoch())
                                             .count());
    // Both times are the moment of conversion; the card's REV was dropped in Take.
    b_.Basics("IPM.Contact", subject, pim::FileTimeFromUnix(now), pim::FileTimeFromUnix(now));
    b_.Int32(tag::kIconIndex, 0x200);
    b_.Categories(categories_);

    // The body is put together in a fixed order: the card's own notes, then the properties without
    // a field, then the report on a damaged card.
    std::string body = notes_;
    if (!extra_.empty()) {
      if (!body.empty()) body += "\r\n\r\n";
      body += "Other vCard fields:";
      for (const std::string& line : extra_) body += "\r\n" + line;
    }
    if (!card_.problems.empty()) {
      // The prefix is seven characters long, and substr(7) below takes it off again for the
      // sentence in the body; the two must change together.
      item_.damage = "vCard: ";
      for (std::size_t i = 0; i < card_.problems.size(); ++i) {
        item_.damage += (i ? "; " : "") + card_.problems[i];
      }
      if (!body.empty()) body += "\r\n\r\n";
      // Adds the card's source text, so what the parser could not read is still there for the
      // user. It is made valid UTF-8 first, as a damaged card may hold any bytes.
      body += "This card could not be read whole (" + item_.damage.substr(7) +
              "). Its original text:\r\n\r\n" + pim::ValidUtf8(card_.raw);
      // Without any name the contact would appear blank in a list. This follows Basics so that it
      // replaces the empty subject set there.
      if (subject.empty()) {
        b_.bag().SetString(tag::kSubject, "Damaged vCard");
        b_.bag().SetString(tag::kNormalizedSubject, "Damaged vCard");
        b_.bag().SetString(tag::kDisplayName, "Damaged vCard");
      }
    }
    b_.String(tag::kBody, body);
  }

  // Only a reference: the card must outlive this object, also because the property pointers below
  // point into it.
  const pim::Vcard& card_;
  ConvertedItem item_;
  // Must stay declared after item_, whose properties it writes to. Copying a ContactMaker would
  // leave the copy's builder writing into the first object's item.
  ItemBuilder b_;
  // From a property group, such as "item1", to its label; a later label for the same group
  // replaces the earlier one.
  std::map<std::string, std::string> labels_;
  std::string fn_, nickname_, notes_, display_, company_, family_, given_, middle_;
  std::vector<std::string> name_, org_, categories_, extra_;
  std::vector<const VcardProperty*> emails_, phones_, addresses_, labels_props_;
  bool has_photo_ = false, im_set_ = false, show_as_company_ = false;
  int default_postal_ = 0;
};

}  // namespace

// Hands over contacts one by one in the file's order and stops at the first failure; those already
// passed to `add` are not taken back. Conversion errors get the path put in front, while errors
// from `add` are returned unchanged.
Status ReadVcardFile(const std::string& path, pst::PstWriter& target,
                     const std::function<Status(ConvertedItem&&)>& add, platform::FileSystem* fs) {
  auto data = pim::ReadSourceFile(path, kFileLimit, fs);
  if (!data.ok()) return data.status();
  for (const pim::Vcard& card : pim::ParseVcards(*data)) {
    // A fresh maker for each card, so no name, flag or used field carries over to the next
    // contact.
    ContactMaker maker(target, card);
    ConvertedItem item = maker.Make();
    // Checked before `add`, so a contact whose properties could not all be written is not handed
    // over.
    if (!maker.status().ok()) return maker.status().Prefixed(path);
    if (Status s = add(std::move(item)); !s.ok()) return s;
  }
  return Status::Ok();
}

}  // namespace zorvane::sources
