// RecordingDisplay: a MergeDisplay that remembers every call, for tests of the merge engine and
// its front ends.
//
// The engine calls it on its worker thread; read what it recorded once the run has ended (the
// accessors take a lock, so reading during a run is safe too, if racy in content).
#pragma once

#include <cstdint>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "com/text.h"
#include "engine/merge_display.h"

namespace zorvane::fakes {

class RecordingDisplay : public engine::MergeDisplay {
 public:
  enum class Element { kSourceLabel, kFolderLabel, kItemCountLabel, kSourcesBar, kFolderBar, kLog };
  struct Event {
    Element element;
    std::u16string text;    // labels and log
    std::int32_t position;  // bars
    std::uint32_t colour;   // log
  };
  struct LogLine {
    std::u16string text;
    std::uint32_t colour;
    bool operator==(const LogLine&) const = default;
    friend void PrintTo(const LogLine& line, std::ostream* out) {
      std::string text = com::Utf16ToUtf8(line.text);
      for (std::size_t at = 0; (at = text.find_first_of("\r\n", at)) != std::string::npos;) {
        text.replace(at, 1, text[at] == '\r' ? "\\r" : "\\n");
      }
      *out << '"' << text << "\" colour 0x" << std::hex << line.colour << std::dec;
    }
  };

  void SetSourceLabel(const std::u16string& text) override {
    Add({Element::kSourceLabel, text, 0, 0});
  }
  void SetFolderLabel(const std::u16string& text) override {
    Add({Element::kFolderLabel, text, 0, 0});
  }
  void SetItemCountLabel(const std::u16string& text) override {
    Add({Element::kItemCountLabel, text, 0, 0});
  }
  void SetSourcesBar(std::int32_t position) override {
    Add({Element::kSourcesBar, {}, position, 0});
  }
  void SetFolderBar(std::int32_t position) override { Add({Element::kFolderBar, {}, position, 0}); }
  void AppendLog(std::u16string text, std::uint32_t colour) override {
    Add({Element::kLog, std::move(text), 0, colour});
  }

  std::vector<Event> Events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  std::vector<std::u16string> Texts(Element element) const {
    std::vector<std::u16string> out;
    for (const Event& event : Events()) {
      if (event.element == element) out.push_back(event.text);
    }
    return out;
  }
  std::vector<std::int32_t> Positions(Element element) const {
    std::vector<std::int32_t> out;
    for (const Event& event : Events()) {
      if (event.element == element) out.push_back(event.position);
    }
    return out;
  }
  std::vector<LogLine> Log() const {
    std::vector<LogLine> out;
    for (const Event& event : Events()) {
      if (event.element == Element::kLog) out.push_back({event.text, event.colour});
    }
    return out;
  }
  // The log as a rich-text control would hold it: every line appended as given.
  std::u16string LogText() const {
    std::u16string out;
    for (const LogLine& line : Log()) out += line.text;
    return out;
  }
  void Clear() {
    std::lock_guard lock(mutex_);
    events_.clear();
  }

 private:
  void Add(Event event) {
    std::lock_guard lock(mutex_);
    events_.push_back(std::move(event));
  }

  mutable std::mutex mutex_;
  std::vector<Event> events_;
};

}  // namespace zorvane::fakes
