// The merge job's display: three labels, two progress bars and a coloured log.
//
// The engine writes its progress only through this interface. The wizard's status page
// implements it with synchronous calls onto the user-interface thread, the command-line merger
// with terminal output, tests with a recorder. Every call comes from the job's worker thread.
#pragma once

#include <cstdint>
#include <string>

namespace zorvane::engine {

// A colour as 0x00BBGGRR: red in the lowest byte.
constexpr std::uint32_t Rgb(std::uint8_t red, std::uint8_t green, std::uint8_t blue) {
  return std::uint32_t{red} | (std::uint32_t{green} << 8) | (std::uint32_t{blue} << 16);
}
constexpr std::uint8_t RedOf(std::uint32_t colour) { return colour & 0xFF; }
constexpr std::uint8_t GreenOf(std::uint32_t colour) { return (colour >> 8) & 0xFF; }
constexpr std::uint8_t BlueOf(std::uint32_t colour) { return (colour >> 16) & 0xFF; }

constexpr std::uint32_t kLogGreen = Rgb(0, 159, 0);
constexpr std::uint32_t kLogRed = Rgb(159, 0, 0);
constexpr std::uint32_t kLogBlack = Rgb(0, 0, 0);

class MergeDisplay {
 public:
  virtual ~MergeDisplay() = default;

  virtual void SetSourceLabel(const std::u16string& text) = 0;     // "Curent PST File Name"
  virtual void SetFolderLabel(const std::u16string& text) = 0;     // "Folder Name"
  virtual void SetItemCountLabel(const std::u16string& text) = 0;  // "Item Count"
  virtual void SetSourcesBar(std::int32_t position) = 0;           // 0..100
  virtual void SetFolderBar(std::int32_t position) = 0;            // 0..100
  // One log line in a colour (see Rgb); the text is shown as given, line breaks included.
  virtual void AppendLog(std::u16string text, std::uint32_t colour) = 0;
};

}  // namespace zorvane::engine
