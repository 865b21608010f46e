// ConvertMimeMessage: one Internet message (RFC 5322 with MIME: an .eml file, one message of an
// mbox or a Maildir) turned into an Outlook message the way Outlook files received mail: sender
// and recipients as SMTP addresses, times, identifiers, bodies in every declared charset,
// attachments, inline images, attached messages, S/MIME kept whole, TNEF decoded.
//
// Parsing is GMime's. A message that parses only in part is still converted as far as it goes;
// `damage` then says what was wrong and the raw bytes are attached as "original.eml", so nothing
// is lost. Named properties are registered in `target`; large attachments are written to it as
// data trees at once, so memory is bounded by the message at hand. One thread at a time, like
// the writer.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/status.h"
#include "sources/converted_item.h"

namespace zorvane::sources {

// Read, answered and flagged state known from outside the message (Maildir file-name flags);
// a message's own Status, X-Status and X-Mozilla-Status headers are read by the conversion.
struct MailFlags {
  std::optional<bool> read;  // unknown: the message's headers decide, else `read_by_default`
  bool answered = false;
  bool forwarded = false;
  bool flagged = false;
  bool draft = false;
};

struct MimeInput {
  std::span<const std::uint8_t> bytes;
  MailFlags flags;
  bool read_by_default = true;
  // A FILETIME for the delivery time when the message names none (its file's time); 0 for none.
  std::uint64_t file_time = 0;
};

struct ConvertedMail {
  ConvertedItem item;
  // The labels of an X-Gmail-Labels header, in order (empty without one).
  std::vector<std::string> gmail_labels;
};

ConvertedMail ConvertMimeMessage(const MimeInput& input, pst::PstWriter& target);

// A message parsed, with its parts' contents decoded: the share of the conversion that needs no
// store, so that one thread may parse the next message of an mbox while another converts and
// writes this one. It holds its bytes. One thread at a time; it may pass between threads.
struct ParsedMime;
struct ParsedMimeFree {
  void operator()(ParsedMime* parsed) const;
};
using ParsedMimePtr = std::unique_ptr<ParsedMime, ParsedMimeFree>;
ParsedMimePtr ParseMimeMessage(std::string bytes);
// The size of the message as it came.
std::size_t ParsedSize(const ParsedMime& parsed);
// As ConvertMimeMessage, of a message parsed already; `input.bytes` is not used.
ConvertedMail ConvertParsedMessage(const ParsedMime& parsed, const MimeInput& input,
                                   pst::PstWriter& target);

// The labels of a message's X-Gmail-Labels header, as ConvertMimeMessage finds them, read from
// its header block alone: the body is not parsed, so this is cheap beside a conversion.
std::vector<std::string> GmailLabelsOf(std::span<const std::uint8_t> message);

// FILETIME (100 ns since 1601) of Unix seconds.
std::uint64_t FileTimeFromUnix(std::int64_t seconds);

}  // namespace zorvane::sources
