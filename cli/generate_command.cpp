/*
 * Fills a new store with made-up mail, contacts, appointments and tasks, in amounts taken from the
 * options. One seeded random engine feeds the choices, so adding, dropping or reordering a draw
 * changes what is generated after it. The generator registers two named properties, creates the
 * mail folders and then writes item after item, each built as property bags with recipients and
 * attachments and handed to WriteNewMessage. The first error stops the generation, and the target
 * is closed in either case before the outcome is reported.
 */
#include <chrono>
#include <random>

#include "cli/write_commands.h"
#include "platform/files.h"
#include "pst/messaging/message_writer.h"
#include "pst/messaging/property_ids.h"
#include "pst/messaging/store.h"

namespace zorvane::cli {
namespace {

using pst::NewAttachment;
using pst::NewMessage;
using pst::PropertyBag;
using pst::PropertyName;
namespace attach_method = pst::attach_method;
namespace lid = pst::lid;
namespace prop_id = pst::prop_id;
namespace prop_type = pst::prop_type;
using pst::property_set::kAddress;
using pst::property_set::kAppointment;
using pst::property_set::kCommon;
using pst::property_set::kPublicStrings;
using pst::property_set::kTask;

// Values of the recipient and object type properties.
constexpr std::int32_t kRecipientTo = 1;
constexpr std::int32_t kRecipientCc = 2;
constexpr std::int32_t kObjectMailUser = 6;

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
  // Gives a number from 0 to n - 1. For n of 0 it returns 0 without advancing the engine, which
  // also avoids a division by zero.
  std::uint64_t Below(std::uint64_t n) { return n == 0 ? 0 : random_() % n; }
  // The list length is deduced from the array, so a list can grow without a change here, but that
  // shifts the picks made for a given seed.
  template <typename T, std::size_t N>
  const char* Pick(const T (&list)[N]) {
    return list[Below(N)];
  }
  // Joins n picks with single spaces; n of 0 gives an empty string. An entry may hold a space
  // itself, as "déjà vu" does, so the result can have more than n words.
  std::string Words(int n) {
    std::string out;
    for (int i = 0; i < n; ++i) {
      if (i > 0) out += ' ';
      out += Pick(kWords);
    }
    return out;
  }
  std::string Person() { return std::string(Pick(kFirstNames)) + " " + Pick(kLastNames); }
  // Hands out the engine itself for callers that need full 64-bit values. Their draws advance the
  // same sequence that Below uses.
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
  // The draw is in whole seconds, and one second is 10,000,000 ticks of 100 ns. The range is 1095
  // days and 2020 has 366, so the latest possible time is the last second of 30 December 2022.
  return 132223104000000000ull + s.Below(3ull * 365 * 24 * 3600) * 10000000ull;
}

// The address is derived from the name alone, so a person drawn twice gets the same address both
// times.
PropertyBag Recipient(const std::string& person, std::int32_t type) {
  PropertyBag r;
  r.SetString(prop_id::kDisplayName, person);
  r.SetString(prop_id::kAddressType, "SMTP");
  r.SetString(prop_id::kEmailAddress, Address(person));
  r.SetString(prop_id::kPrimarySmtpAddress, Address(person));
  r.SetInt32(prop_id::kRecipientType, type);
  r.SetInt32(prop_id::kObjectType, kObjectMailUser);
  r.SetInt32(prop_id::kDisplayType, 0);
  r.SetBool(prop_id::kResponsibility, true);
  r.SetBool(prop_id::kSendRichInfo, false);
  return r;
}

// PidTagRenderingPosition of an attachment not shown inside the body.
constexpr std::int32_t kNotInBody = -1;

// An uncompressed RTF body ("MELA"): four little-endian words (size after the first, text size,
// the magic, a CRC left 0), then the text.
std::vector<std::uint8_t> UncompressedRtf(std::string_view rtf) {
  const auto size = static_cast<std::uint32_t>(rtf.size());
  // The first word counts the bytes after itself: the other three words (12 bytes) plus the text.
  // A text of 100 bytes gives 112 and 100.
  const std::uint32_t words[] = {size + 12, size, 0x414C454D, 0};
  std::vector<std::uint8_t> out;
  out.reserve(16 + rtf.size());
  for (std::uint32_t word : words) {
    // Shifting out the lowest byte first gives little-endian order whatever the byte order of the
    // machine.
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(word >> (8 * i)));
  }
  out.insert(out.end(), rtf.begin(), rtf.end());
  return out;
}

// Keeps references to the options and the writer, so both must outlive it. The methods share the
// random source and the two property ids below, which Run has to set before an item is built.
class Generator {
 public:
  Generator(const GenerateOptions& options, pst::PstWriter& target)
      : options_(options), target_(target), s_(options.seed) {}

  zorvane::Status Run(const std::function<void(std::uint64_t)>& progress) {
    // The names are registered before any item is made, because Common and Mail use the ids
    // without checking them.
    auto version_name =
        target_.RegisterName(PropertyName::Numbered(kCommon, lid::kCurrentVersionName));
    if (!version_name.ok()) return version_name.status();
    version_name_ = *version_name;
    auto keywords = target_.RegisterName(PropertyName::Named(kPublicStrings, "Keywords"));
    if (!keywords.ok()) return keywords.status();
    keywords_ = *keywords;

    // Mail folders, nested three deep at most.
    std::vector<pst::Nid> mail;
    auto inbox = target_.CreateFolder(target_.ipm_subtree(), "Inbox", "IPF.Note");
    if (!inbox.ok()) return inbox.status();
    mail.push_back(*inbox);
    // The Inbox counts as the first folder, so the loop starts at 1, and a setting of 0 or 1
    // leaves just the Inbox. Parents are picked among folders already created, and the number in
    // the name keeps names distinct when a word repeats.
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
      // About one message in three gets attachments until the total is used up. For 40 MB in all
      // the cap is 8 MB, so one message's budget is 1024 to 8,389,631 bytes, or less if less is
      // left. The floor of 4096 keeps the range useful for small totals.
      if (attached < attachment_bytes && (s_.Below(3) == 0 || i + 1 == options_.messages)) {
        std::uint64_t cap = std::max<std::uint64_t>(attachment_bytes / 5, 4096);
        budget = std::min(attachment_bytes - attached, 1024 + s_.Below(cap));
        // The last message takes all that is left, so the budgets add up to exactly the requested
        // total. With a single message it carries the whole amount.
        if (i + 1 == options_.messages) budget = attachment_bytes - attached;
      }
      attached += budget;
      if (auto s = Mail(mail[s_.Below(mail.size())], budget); !s.ok()) return s;
      // Progress counts mail only; contacts, appointments and tasks are written after the last
      // call.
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
        // One task is written for every four appointments, starting with the first: 500
        // appointments give 125 tasks, and a single one still gives one.
        if (i % 4 == 0) {
          if (auto s = Task(*tasks); !s.ok()) return s;
        }
      }
    }
    return zorvane::Status::Ok();
  }

 private:
  // Sets the properties shared by all item kinds, including embedded messages. A single drawn time
  // serves for creation, change, submission and delivery, so these four agree.
  void Common(PropertyBag* bag, const std::string& message_class, const std::string& subject) {
    bag->SetString(prop_id::kMessageClass, message_class);
    bag->SetString(prop_id::kSubject, subject);
    bag->SetString(prop_id::kConversationTopic, subject);
    std::uint64_t when = SomeTime(s_);
    SetTime(bag, prop_id::kCreationTime, when);
    SetTime(bag, prop_id::kLastModificationTime, when);
    SetTime(bag, prop_id::kClientSubmitTime, when);
    SetTime(bag, prop_id::kMessageDeliveryTime, when);
    bag->SetInt32(prop_id::kImportance, 1);                           // normal
    // Mail sets this property again at its end, with a draw of its own and the attachment flag.
    // For the other items this value stands.
    bag->SetInt32(prop_id::kMessageFlags, s_.Below(4) == 0 ? 0 : 1);  // unread or read
    bag->SetInt32(prop_id::kMessageStatus, 0);
    bag->SetInt32(prop_id::kMessageSize, 0);
    bag->SetInt32(prop_id::kInternetCodepage, 65001);  // UTF-8
    // Sixteen random bytes, the two numbers little-endian.
    const std::uint64_t halves[2] = {s_.engine()(), s_.engine()()};
    std::uint8_t key[16];
    // Bytes 0 to 7 come from the first number and 8 to 15 from the second. Byte 9, for example, is
    // the second number shifted right by 8 bits.
    for (int i = 0; i < 16; ++i) key[i] = static_cast<std::uint8_t>(halves[i / 8] >> (8 * (i % 8)));
    bag->SetBinary(prop_id::kSearchKey, key);
    bag->SetString(version_name_, "16.0");
  }

  // Builds one mail whose file attachments together hold exactly attachment_bytes. Text and
  // recipients are gathered in memory, while attachment data is already in the target's database
  // when WriteNewMessage is called.
  zorvane::Status Mail(pst::Nid folder, std::uint64_t attachment_bytes) {
    NewMessage m;
    const std::string from = s_.Person();
    const std::string subject = s_.Words(2 + static_cast<int>(s_.Below(5)));
    Common(&m.properties, "IPM.Note", subject);
    m.properties.SetString(prop_id::kSentRepresentingName, from);
    m.properties.SetString(prop_id::kSenderName, from);
    m.properties.SetString(prop_id::kSenderEmailAddress, Address(from));
    std::string body;
    // One to six paragraphs of 20 to 79 picks each. The count is drawn once, in the loop's
    // initializer, not on each pass.
    for (int p = 0, n = 1 + static_cast<int>(s_.Below(6)); p < n; ++p) {
      body += s_.Words(20 + static_cast<int>(s_.Below(60))) + ".\r\n\r\n";
    }
    m.properties.SetString(prop_id::kBody, body);
    // Each mail has the plain body. About a third also get the same text as HTML, and another
    // third get an RTF body with text of its own.
    switch (s_.Below(3)) {
      case 0: {
        std::string html = "<html><body><p>" + body + "</p></body></html>";
        m.properties.SetBinary(prop_id::kBodyHtml,
                               {reinterpret_cast<const std::uint8_t*>(html.data()), html.size()});
        break;
      }
      case 1: {
        m.properties.SetBinary(prop_id::kRtfCompressed,
                               UncompressedRtf("{\\rtf1\\ansi " + s_.Words(30) + "}"));
        break;
      }
      default:
        break;
    }
    std::string to_line;
    for (int r = 0, n = 1 + static_cast<int>(s_.Below(4)); r < n; ++r) {
      std::string person = s_.Person();
      to_line += (r > 0 ? "; " : "") + person;
      // Only a fourth recipient is a Cc, and about one mail in four has that many.
      m.recipients.push_back(Recipient(person, r == 3 ? kRecipientCc : kRecipientTo));
    }
    m.properties.SetString(prop_id::kDisplayTo, to_line);
    const std::string_view keywords[] = {s_.Pick(kWords)};
    m.properties.SetStrings(keywords_, keywords);

    std::uint32_t flags = s_.Below(4) == 0 ? 0 : 1;
    if (attachment_bytes > 0) {
      flags |= 0x10;  // MSGFLAG_HASATTACH
      while (attachment_bytes > 0) {
        // Each file is 1024 bytes to just over 4 MB, cut to what remains of the budget. The size
        // therefore never exceeds the remainder, and the unsigned subtraction below cannot wrap.
        std::uint64_t size = std::min<std::uint64_t>(attachment_bytes, 1024 + s_.Below(4 << 20));
        // The ninth file takes the whole remainder, which bounds the number of attachments. With a
        // budget of 100 MB the first eight hold at most about 32 MB, so the ninth has 68 MB or
        // more.
        if (m.attachments.size() >= 8) size = attachment_bytes;
        auto a = FileAttachment(size, m.attachments.size());
        if (!a.ok()) return a.status();
        m.attachments.push_back(std::move(*a));
        attachment_bytes -= size;
      }
      // Added after the files and not charged to the budget. Only mails that have file attachments
      // can get one.
      if (s_.Below(4) == 0) m.attachments.push_back(EmbeddedMessage(m.attachments.size()));
    }
    m.properties.SetInt32(prop_id::kMessageFlags, flags);
    return WriteNewMessage(target_, folder, m).status();
  }

  // Streams size random bytes into the target's database and returns an attachment that refers to
  // them by block id. This happens before the message itself is written, so memory use does not
  // grow with the size.
  zorvane::Result<NewAttachment> FileAttachment(std::uint64_t size, std::size_t position) {
    NewAttachment a;
    static const char* kKinds[][2] = {{"pdf", "application/pdf"},
                                      {"jpg", "image/jpeg"},
                                      {"docx", "application/vnd.openxmlformats-officedocument"},
                                      {"txt", "text/plain"}};
    // The 4 must match the number of rows in the table above.
    const auto& kind = kKinds[s_.Below(4)];
    std::string name =
        std::string(s_.Pick(kWords)) + "-" + std::to_string(position) + "." + kind[0];
    // The data is written as it is made, never held whole.
    pst::DataTreeWriter data(&target_.database());
    std::vector<std::uint8_t> chunk(64 * 1024);
    for (std::uint64_t left = size; left > 0;) {
      std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, chunk.size()));
      // Each draw fills eight bytes, and the last copy is cut to fit: for n of 13 the steps copy 8
      // and then 5 bytes. Attachment sizes thus decide how many draws are used up, 131,072 for
      // each megabyte.
      for (std::size_t i = 0; i < n; i += 8) {
        std::uint64_t v = s_.engine()();
        std::memcpy(chunk.data() + i, &v, std::min<std::size_t>(8, n - i));
      }
      if (auto s = data.Append(std::span(chunk).first(n)); !s.ok()) return s;
      left -= n;
    }
    auto bid = data.Finish();
    if (!bid.ok()) return bid.status();
    a.properties.SetWritten(pst::MakeTag(prop_id::kAttachDataBinary, prop_type::kBinary), *bid);
    a.properties.SetInt32(prop_id::kAttachMethod, attach_method::kByValue);
    // The property is a signed 32-bit number, so the size is capped at its maximum. A 3 GB
    // attachment is recorded as 2,147,483,647 bytes.
    a.properties.SetInt32(prop_id::kAttachSize,
                          static_cast<std::uint32_t>(std::min<std::uint64_t>(size, 0x7FFFFFFF)));
    a.properties.SetInt32(prop_id::kRenderingPosition, kNotInBody);
    a.properties.SetString(prop_id::kDisplayNameAttach, name);
    a.properties.SetString(prop_id::kAttachFilename, name.substr(0, 8));
    a.properties.SetString(prop_id::kAttachLongFilename, name);
    a.properties.SetString(prop_id::kAttachExtension, std::string(".") + kind[0]);
    a.properties.SetString(prop_id::kAttachMimeTag, kind[1]);
    return a;
  }

  // Makes a forwarded message with one recipient and one text file. It never calls itself, so the
  // nesting stops at one level.
  NewAttachment EmbeddedMessage(std::size_t position) {
    NewAttachment a;
    a.embedded = std::make_unique<NewMessage>();
    NewMessage& inner = *a.embedded;
    const std::string subject = "Fwd: " + s_.Words(3);
    Common(&inner.properties, "IPM.Note", subject);
    inner.properties.SetString(prop_id::kBody, s_.Words(40));
    inner.recipients.push_back(Recipient(s_.Person(), 1));
    NewAttachment note;
    std::string text = s_.Words(50);
    // The short text is set directly as a property value, without the block-by-block writing that
    // FileAttachment uses.
    note.properties.SetBinary(prop_id::kAttachDataBinary,
                              {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
    note.properties.SetInt32(prop_id::kAttachMethod, attach_method::kByValue);
    note.properties.SetInt32(prop_id::kAttachSize, static_cast<std::uint32_t>(text.size()));
    note.properties.SetInt32(prop_id::kRenderingPosition, kNotInBody);
    note.properties.SetString(prop_id::kAttachLongFilename, "notes.txt");
    inner.attachments.push_back(std::move(note));
    a.properties.SetInt32(prop_id::kAttachMethod, attach_method::kEmbeddedMessage);
    a.properties.SetInt32(prop_id::kAttachSize, 1024);
    a.properties.SetInt32(prop_id::kRenderingPosition, kNotInBody);
    a.properties.SetString(prop_id::kDisplayNameAttach, subject);
    a.properties.SetString(prop_id::kAttachFilename, "message" + std::to_string(position));
    return a;
  }

  zorvane::Status Contact(pst::Nid folder) {
    NewMessage m;
    const std::string person = s_.Person();
    Common(&m.properties, "IPM.Contact", person);
    m.properties.SetString(prop_id::kDisplayName, person);
    // The split at the first space works because Person joins the two names with one space and no
    // entry in either name list contains another.
    m.properties.SetString(prop_id::kGivenName, person.substr(0, person.find(' ')));
    m.properties.SetString(prop_id::kSurname, person.substr(person.find(' ') + 1));
    m.properties.SetString(prop_id::kCompanyName, std::string(s_.Pick(kWords)) + " GmbH");
    m.properties.SetString(prop_id::kBusinessTelephoneNumber,
                           "+49 30 " + std::to_string(1000000 + s_.Below(8999999)));
    auto email = target_.RegisterName(PropertyName::Numbered(kAddress, lid::kEmail1EmailAddress));
    if (!email.ok()) return email.status();
    m.properties.SetString(*email, Address(person));
    return WriteNewMessage(target_, folder, m).status();
  }

  zorvane::Status Appointment(pst::Nid folder) {
    NewMessage m;
    Common(&m.properties, "IPM.Appointment", s_.Words(3));
    std::uint64_t start = SomeTime(s_);
    // Lasts one to four half hours, each 18,000,000,000 ticks. A draw of 2 gives three half hours,
    // or 90 minutes.
    std::uint64_t end = start + (1 + s_.Below(4)) * 30ull * 60 * 10000000;
    auto appointment = [&](std::uint32_t long_id) {
      return target_.RegisterName(PropertyName::Numbered(kAppointment, long_id));
    };
    auto start_id = appointment(lid::kAppointmentStartWhole);
    auto end_id = appointment(lid::kAppointmentEndWhole);
    auto busy = appointment(lid::kBusyStatus);
    auto location = appointment(lid::kLocation);
    auto recurring = appointment(lid::kRecurring);
    // All five results are checked before any is dereferenced below, and the first failure in this
    // order is returned.
    for (const auto* r : {&start_id, &end_id, &busy, &location, &recurring}) {
      if (!r->ok()) return r->status();
    }
    SetTime(&m.properties, *start_id, start);
    SetTime(&m.properties, *end_id, end);
    m.properties.SetInt32(*busy, 2);  // busy
    m.properties.SetString(*location, std::string("Room ") + s_.Pick(kWords));
    m.properties.SetBool(*recurring, false);
    m.recipients.push_back(Recipient(s_.Person(), 1));
    return WriteNewMessage(target_, folder, m).status();
  }

  zorvane::Status Task(pst::Nid folder) {
    NewMessage m;
    Common(&m.properties, "IPM.Task", s_.Words(4));
    auto status = target_.RegisterName(PropertyName::Numbered(kTask, lid::kTaskStatus));
    auto complete = target_.RegisterName(PropertyName::Numbered(kTask, lid::kTaskComplete));
    if (!status.ok()) return status.status();
    if (!complete.ok()) return complete.status();
    // One draw sets both properties, so they cannot disagree: 2 with true, or 1 with false.
    bool done = s_.Below(2) == 0;
    m.properties.SetInt32(*status, done ? 2 : 1);  // complete or in progress
    m.properties.SetBool(*complete, done);
    return WriteNewMessage(target_, folder, m).status();
  }

  const GenerateOptions& options_;
  pst::PstWriter& target_;
  Source s_;
  // Both stay 0 until Run has registered the names.
  std::uint16_t version_name_ = 0, keywords_ = 0;
};

}  // namespace

int RunGenerate(const GenerateOptions& options, bool progress, std::ostream& out,
                std::ostream& err) {
  pst::PstCreateOptions create;
  create.display_name = options.store_name;
  // Made from nothing: what any new file gets (0666 less the umask).
  create.file_mode = platform::NewFileModeFor({});
  auto target = pst::PstWriter::Create(options.out_path, create);
  if (!target.ok()) {
    err << "error: " << target.message() << "\n";
    return 1;
  }
  auto started = std::chrono::steady_clock::now();
  auto last = started;
  Generator generator(options, **target);
  // The callback is passed in every case and checks the progress setting itself, printing at most
  // once a second.
  zorvane::Status s = generator.Run([&](std::uint64_t done) {
    auto now = std::chrono::steady_clock::now();
    if (progress && now - last >= std::chrono::seconds(1)) {
      err << options.out_path << ": " << done << " of " << options.messages << " messages\n";
      last = now;
    }
  });
  // The target is closed even when the generation failed. If both steps fail, the generation's
  // error is the one printed, as it came first.
  zorvane::Status closed = (*target)->Close();
  if (!s.ok() || !closed.ok()) {
    err << "error: " << (s.ok() ? closed : s).message() << "\n";
    return 1;
  }
  double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  // The counts are those requested. They hold for what was written because any failed item has
  // already led to the return above.
  out << options.out_path << ": " << options.messages << " messages, " << options.contacts
      << " contacts, " << options.appointments << " appointments written in " << seconds << " s\n";
  return 0;
}

}  // namespace zorvane::cli
