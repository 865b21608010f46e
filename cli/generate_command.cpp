#include <chrono>
#include <random>

#include "cli/write_commands.h"
#include "pst/messaging/message_writer.h"
#include "pst/util/endian.h"
#include "pst/util/text.h"

namespace zorvane::cli {
namespace {

using pst::NewAttachment;
using pst::NewMessage;
using pst::PropertyBag;
using pst::PropertyName;
namespace prop_type = pst::prop_type;

constexpr const char* kFirstNames[] = {"Ana",    "Björn",   "Chloé", "Dmitri", "Eun-ji",    "Farah",
                                       "Günter", "Hiroshi", "Inès",  "José",   "Katarzyna", "Li"};
constexpr const char* kLastNames[] = {"Nørgaard",    "O'Brien", "Pérez", "Quist", "Rossi",
                                      "Søndergaard", "Tanaka",  "Üzüm",  "Varga", "Weiß"};
constexpr const char* kWords[] = {"quarterly", "report", "meeting",  "budget", "naïve",
                                  "café",      "draft",  "review",   "Zürich", "schedule",
                                  "invoice",   "日本",   "contract", "update", "résumé",
                                  "project",   "notes",  "déjà vu"};

// Deterministic text and numbers from one seed.
class Source {
 public:
  explicit Source(std::uint64_t seed) : random_(seed) {}
  std::uint64_t Below(std::uint64_t n) { return n == 0 ? 0 : random_() % n; }
  template <typename T, std::size_t N>
  const char* Pick(const T (&list)[N]) {
    return list[Below(N)];
  }
  std::string Words(int n) {
    std::string out;
    for (int i = 0; i < n; ++i) {
      if (i > 0) out += ' ';
      out += Pick(kWords);
    }
    return out;
  }
  std::string Person() { return std::string(Pick(kFirstNames)) + " " + Pick(kLastNames); }
  std::mt19937_64& engine() { return random_; }

 private:
  std::mt19937_64 random_;
};

std::string Address(const std::string& person) {
  std::string out;
  for (char c : person) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) out += static_cast<char>(c | 0x20);
    if (c == ' ') out += '.';
  }
  return out + "@example.com";
}

void SetTime(PropertyBag* bag, std::uint16_t id, std::uint64_t filetime) {
  bag->SetInt64(id, prop_type::kTime, filetime);
}

// 2020-01-01 plus up to about three years, in FILETIME ticks.
std::uint64_t SomeTime(Source& s) {
  return 132223104000000000ull + s.Below(3ull * 365 * 24 * 3600) * 10000000ull;
}

PropertyBag Recipient(const std::string& person, std::int32_t type) {
  PropertyBag r;
  r.SetString(0x3001, person);           // PidTagDisplayName
  r.SetString(0x3002, "SMTP");           // PidTagAddressType
  r.SetString(0x3003, Address(person));  // PidTagEmailAddress
  r.SetString(0x39FE, Address(person));  // PidTagSmtpAddress
  r.SetInt32(0x0C15, type);              // PidTagRecipientType
  r.SetInt32(0x0FFE, 6);                 // PidTagObjectType: a mail user
  r.SetInt32(0x3900, 0);                 // PidTagDisplayType
  r.SetBool(0x0E0F, true);               // PidTagResponsibility
  r.SetBool(0x3A40, false);              // PidTagSendRichInfo
  return r;
}

class Generator {
 public:
  Generator(const GenerateOptions& options, pst::PstWriter& target)
      : options_(options), target_(target), s_(options.seed) {}

  zorvane::Status Run(const std::function<void(std::uint64_t)>& progress) {
    auto subject_prefix = target_.RegisterName(
        PropertyName::Numbered(pst::property_set::kCommon, 0x8554));  // PidLidCurrentVersionName
    if (!subject_prefix.ok()) return subject_prefix.status();
    version_name_ = *subject_prefix;
    auto keywords =
        target_.RegisterName(PropertyName::Named(pst::property_set::kPublicStrings, "Keywords"));
    if (!keywords.ok()) return keywords.status();
    keywords_ = *keywords;

    // Mail folders, nested three deep at most.
    std::vector<pst::Nid> mail;
    auto inbox = target_.CreateFolder(target_.ipm_subtree(), "Inbox", "IPF.Note");
    if (!inbox.ok()) return inbox.status();
    mail.push_back(*inbox);
    for (std::uint32_t i = 1; i < options_.folders; ++i) {
      pst::Nid parent = mail[s_.Below(mail.size())];
      std::string name = std::string(s_.Pick(kWords)) + " " + std::to_string(i);
      auto folder = target_.CreateFolder(parent, name, "IPF.Note");
      if (!folder.ok()) return folder.status();
      mail.push_back(*folder);
    }
    const std::uint64_t attachment_bytes = options_.attachments_mb << 20;
    std::uint64_t attached = 0;
    for (std::uint64_t i = 0; i < options_.messages; ++i) {
      // Attachments spread over the messages, in sizes from a few kilobytes up to about a fifth
      // of the total.
      std::uint64_t budget = 0;
      if (attached < attachment_bytes && (s_.Below(3) == 0 || i + 1 == options_.messages)) {
        std::uint64_t cap = std::max<std::uint64_t>(attachment_bytes / 5, 4096);
        budget = std::min(attachment_bytes - attached, 1024 + s_.Below(cap));
        if (i + 1 == options_.messages) budget = attachment_bytes - attached;
      }
      attached += budget;
      if (auto s = Mail(mail[s_.Below(mail.size())], budget); !s.ok()) return s;
      if (progress) progress(i + 1);
    }
    if (options_.contacts > 0) {
      auto contacts = target_.CreateFolder(target_.ipm_subtree(), "Contacts", "IPF.Contact");
      if (!contacts.ok()) return contacts.status();
      for (std::uint32_t i = 0; i < options_.contacts; ++i) {
        if (auto s = Contact(*contacts); !s.ok()) return s;
      }
    }
    if (options_.appointments > 0) {
      auto calendar = target_.CreateFolder(target_.ipm_subtree(), "Calendar", "IPF.Appointment");
      if (!calendar.ok()) return calendar.status();
      auto tasks = target_.CreateFolder(target_.ipm_subtree(), "Tasks", "IPF.Task");
      if (!tasks.ok()) return tasks.status();
      for (std::uint32_t i = 0; i < options_.appointments; ++i) {
        if (auto s = Appointment(*calendar); !s.ok()) return s;
        if (i % 4 == 0) {
          if (auto s = Task(*tasks); !s.ok()) return s;
        }
      }
    }
    return zorvane::Status::Ok();
  }

 private:
  void Common(PropertyBag* bag, const std::string& message_class, const std::string& subject) {
    bag->SetString(0x001A, message_class);
    bag->SetString(0x0037, subject);
    bag->SetString(0x0070, subject);  // PidTagConversationTopic
    std::uint64_t when = SomeTime(s_);
    SetTime(bag, 0x3007, when);
    SetTime(bag, 0x3008, when);
    SetTime(bag, 0x0039, when);
    SetTime(bag, 0x0E06, when);
    bag->SetInt32(0x0017, 1);                         // PidTagImportance
    bag->SetInt32(0x0E07, s_.Below(4) == 0 ? 0 : 1);  // unread or read
    bag->SetInt32(0x0E17, 0);                         // PidTagMessageStatus
    bag->SetInt32(0x0E08, 0);                         // PidTagMessageSize
    bag->SetInt32(0x3FDE, 65001);                     // PidTagInternetCodepage
    std::uint8_t key[16];
    pst::StoreU64(key, s_.engine()());
    pst::StoreU64(key + 8, s_.engine()());
    bag->SetBinary(0x300B, key);  // PidTagSearchKey
    bag->SetString(version_name_, "16.0");
  }

  zorvane::Status Mail(pst::Nid folder, std::uint64_t attachment_bytes) {
    NewMessage m;
    const std::string from = s_.Person();
    const std::string subject = s_.Words(2 + static_cast<int>(s_.Below(5)));
    Common(&m.properties, "IPM.Note", subject);
    m.properties.SetString(0x0042, from);  // PidTagSentRepresentingName
    m.properties.SetString(0x0C1A, from);  // PidTagSenderName
    m.properties.SetString(0x0C1F, Address(from));
    std::string body;
    for (int p = 0, n = 1 + static_cast<int>(s_.Below(6)); p < n; ++p) {
      body += s_.Words(20 + static_cast<int>(s_.Below(60))) + ".\r\n\r\n";
    }
    m.properties.SetString(0x1000, body);  // PidTagBody
    switch (s_.Below(3)) {
      case 0: {
        std::string html = "<html><body><p>" + body + "</p></body></html>";
        m.properties.SetBinary(0x1013, {reinterpret_cast<const std::uint8_t*>(html.data()),
                                        html.size()});  // PidTagHtml
        break;
      }
      case 1: {
        // An uncompressed RTF body ("MELA"): header, then the text.
        std::string rtf = "{\\rtf1\\ansi " + s_.Words(30) + "}";
        std::vector<std::uint8_t> packed(16 + rtf.size());
        pst::StoreU32(packed.data(), static_cast<std::uint32_t>(rtf.size() + 12));
        pst::StoreU32(packed.data() + 4, static_cast<std::uint32_t>(rtf.size()));
        pst::StoreU32(packed.data() + 8, 0x414C454D);
        std::copy(rtf.begin(), rtf.end(), packed.begin() + 16);
        m.properties.SetBinary(0x1009, packed);  // PidTagRtfCompressed
        break;
      }
      default:
        break;
    }
    std::string to_line;
    for (int r = 0, n = 1 + static_cast<int>(s_.Below(4)); r < n; ++r) {
      std::string person = s_.Person();
      to_line += (r > 0 ? "; " : "") + person;
      m.recipients.push_back(Recipient(person, r == 3 ? 2 : 1));
    }
    m.properties.SetString(0x0E04, to_line);  // PidTagDisplayTo
    std::string keywords = std::string(s_.Pick(kWords));
    // A multi-valued string: count, offsets, then the strings (UTF-16).
    std::string utf16 = pst::Utf8ToUtf16Le(keywords);
    std::vector<std::uint8_t> multi(8 + utf16.size());
    pst::StoreU32(multi.data(), 1);
    pst::StoreU32(multi.data() + 4, 8);
    std::copy(utf16.begin(), utf16.end(), multi.begin() + 8);
    m.properties.Set(pst::MakeTag(keywords_, prop_type::kMultipleString), multi);

    std::uint32_t flags = s_.Below(4) == 0 ? 0 : 1;
    if (attachment_bytes > 0) {
      flags |= 0x10;  // MSGFLAG_HASATTACH
      while (attachment_bytes > 0) {
        std::uint64_t size = std::min<std::uint64_t>(attachment_bytes, 1024 + s_.Below(4 << 20));
        if (m.attachments.size() >= 8) size = attachment_bytes;
        auto a = FileAttachment(size, m.attachments.size());
        if (!a.ok()) return a.status();
        m.attachments.push_back(std::move(*a));
        attachment_bytes -= size;
      }
      if (s_.Below(4) == 0) m.attachments.push_back(EmbeddedMessage(m.attachments.size()));
    }
    m.properties.SetInt32(0x0E07, flags);
    return WriteNewMessage(target_, folder, m).status();
  }

  zorvane::Result<NewAttachment> FileAttachment(std::uint64_t size, std::size_t position) {
    NewAttachment a;
    static const char* kKinds[][2] = {{"pdf", "application/pdf"},
                                      {"jpg", "image/jpeg"},
                                      {"docx", "application/vnd.openxmlformats-officedocument"},
                                      {"txt", "text/plain"}};
    const auto& kind = kKinds[s_.Below(4)];
    std::string name =
        std::string(s_.Pick(kWords)) + "-" + std::to_string(position) + "." + kind[0];
    // The data is written as it is made, never held whole.
    pst::DataTreeWriter data(&target_.database());
    std::vector<std::uint8_t> chunk(64 * 1024);
    for (std::uint64_t left = size; left > 0;) {
      std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, chunk.size()));
      for (std::size_t i = 0; i < n; i += 8) {
        std::uint64_t v = s_.engine()();
        std::memcpy(chunk.data() + i, &v, std::min<std::size_t>(8, n - i));
      }
      if (auto s = data.Append(std::span(chunk).first(n)); !s.ok()) return s;
      left -= n;
    }
    auto bid = data.Finish();
    if (!bid.ok()) return bid.status();
    a.properties.SetWritten(pst::MakeTag(0x3701, prop_type::kBinary), *bid);
    a.properties.SetInt32(0x3705, 1);  // by value
    a.properties.SetInt32(0x0E20,
                          static_cast<std::uint32_t>(std::min<std::uint64_t>(size, 0x7FFFFFFF)));
    a.properties.SetInt32(0x370B, -1);  // PidTagRenderingPosition: not in the body
    a.properties.SetString(0x3001, name);
    a.properties.SetString(0x3704, name.substr(0, 8));
    a.properties.SetString(0x3707, name);
    a.properties.SetString(0x3703, std::string(".") + kind[0]);
    a.properties.SetString(0x370E, kind[1]);
    return a;
  }

  NewAttachment EmbeddedMessage(std::size_t position) {
    NewAttachment a;
    a.embedded = std::make_unique<NewMessage>();
    NewMessage& inner = *a.embedded;
    const std::string subject = "Fwd: " + s_.Words(3);
    Common(&inner.properties, "IPM.Note", subject);
    inner.properties.SetString(0x1000, s_.Words(40));
    inner.recipients.push_back(Recipient(s_.Person(), 1));
    NewAttachment note;
    std::string text = s_.Words(50);
    note.properties.SetBinary(0x3701,
                              {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
    note.properties.SetInt32(0x3705, 1);
    note.properties.SetInt32(0x0E20, static_cast<std::uint32_t>(text.size()));
    note.properties.SetInt32(0x370B, -1);
    note.properties.SetString(0x3707, "notes.txt");
    inner.attachments.push_back(std::move(note));
    a.properties.SetInt32(0x3705, 5);  // an embedded message
    a.properties.SetInt32(0x0E20, 1024);
    a.properties.SetInt32(0x370B, -1);
    a.properties.SetString(0x3001, subject);
    a.properties.SetString(0x3704, "message" + std::to_string(position));
    return a;
  }

  zorvane::Status Contact(pst::Nid folder) {
    NewMessage m;
    const std::string person = s_.Person();
    Common(&m.properties, "IPM.Contact", person);
    m.properties.SetString(0x3001, person);
    m.properties.SetString(0x3A06, person.substr(0, person.find(' ')));   // PidTagGivenName
    m.properties.SetString(0x3A11, person.substr(person.find(' ') + 1));  // PidTagSurname
    m.properties.SetString(0x3A16, std::string(s_.Pick(kWords)) + " GmbH");
    m.properties.SetString(0x3A08, "+49 30 " + std::to_string(1000000 + s_.Below(8999999)));
    auto email = target_.RegisterName(PropertyName::Numbered(pst::property_set::kAddress, 0x8083));
    if (!email.ok()) return email.status();
    m.properties.SetString(*email, Address(person));  // PidLidEmail1EmailAddress
    return WriteNewMessage(target_, folder, m).status();
  }

  zorvane::Status Appointment(pst::Nid folder) {
    NewMessage m;
    Common(&m.properties, "IPM.Appointment", s_.Words(3));
    std::uint64_t start = SomeTime(s_);
    std::uint64_t end = start + (1 + s_.Below(4)) * 30ull * 60 * 10000000;
    auto start_id =
        target_.RegisterName(PropertyName::Numbered(pst::property_set::kAppointment, 0x820D));
    auto end_id =
        target_.RegisterName(PropertyName::Numbered(pst::property_set::kAppointment, 0x820E));
    auto busy =
        target_.RegisterName(PropertyName::Numbered(pst::property_set::kAppointment, 0x8205));
    auto location =
        target_.RegisterName(PropertyName::Numbered(pst::property_set::kAppointment, 0x8208));
    auto recurring =
        target_.RegisterName(PropertyName::Numbered(pst::property_set::kAppointment, 0x8223));
    for (const auto* r : {&start_id, &end_id, &busy, &location, &recurring}) {
      if (!r->ok()) return r->status();
    }
    SetTime(&m.properties, *start_id, start);
    SetTime(&m.properties, *end_id, end);
    m.properties.SetInt32(*busy, 2);
    m.properties.SetString(*location, std::string("Room ") + s_.Pick(kWords));
    m.properties.SetBool(*recurring, false);
    m.recipients.push_back(Recipient(s_.Person(), 1));
    return WriteNewMessage(target_, folder, m).status();
  }

  zorvane::Status Task(pst::Nid folder) {
    NewMessage m;
    Common(&m.properties, "IPM.Task", s_.Words(4));
    auto status = target_.RegisterName(PropertyName::Numbered(pst::property_set::kTask, 0x8101));
    auto complete = target_.RegisterName(PropertyName::Numbered(pst::property_set::kTask, 0x811C));
    if (!status.ok()) return status.status();
    if (!complete.ok()) return complete.status();
    bool done = s_.Below(2) == 0;
    m.properties.SetInt32(*status, done ? 2 : 1);  // PidLidTaskStatus
    m.properties.SetBool(*complete, done);         // PidLidTaskComplete
    return WriteNewMessage(target_, folder, m).status();
  }

  const GenerateOptions& options_;
  pst::PstWriter& target_;
  Source s_;
  std::uint16_t version_name_ = 0, keywords_ = 0;
};

}  // namespace

int RunGenerate(const GenerateOptions& options, bool progress, std::ostream& out,
                std::ostream& err) {
  pst::PstCreateOptions create;
  create.display_name = options.store_name;
  auto target = pst::PstWriter::Create(options.out_path, create);
  if (!target.ok()) {
    err << "error: " << target.message() << "\n";
    return 1;
  }
  auto started = std::chrono::steady_clock::now();
  auto last = started;
  Generator generator(options, **target);
  zorvane::Status s = generator.Run([&](std::uint64_t done) {
    auto now = std::chrono::steady_clock::now();
    if (progress && now - last >= std::chrono::seconds(1)) {
      err << options.out_path << ": " << done << " of " << options.messages << " messages\n";
      last = now;
    }
  });
  zorvane::Status closed = (*target)->Close();
  if (!s.ok() || !closed.ok()) {
    err << "error: " << (s.ok() ? closed : s).message() << "\n";
    return 1;
  }
  double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  out << options.out_path << ": " << options.messages << " messages, " << options.contacts
      << " contacts, " << options.appointments << " appointments written in " << seconds << " s\n";
  return 0;
}

}  // namespace zorvane::cli
