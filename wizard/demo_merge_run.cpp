/*
 * Builds the callable that plays a merge against the display in its run context. The sources are
 * taken in order, each one checked as a file and perhaps for a password, and then a made-up set of
 * folders and items is reported for it. Stop requests are polled between sources, folders and
 * items, and the outcome is worked out once the loop ends.
 */
#include "wizard/demo_merge_run.h"

#include <QFileInfo>
#include <QString>
#include <thread>

namespace zorvane {
namespace {

const char16_t* const kFolderNames[] = {u"Inbox",    u"Sent Items", u"Contacts",
                                        u"Calendar", u"Notes",      u"Tasks"};

std::u16string Number(int value) { return QString::number(value).toStdU16String(); }

}  // namespace

MergeRun MakeDemoMergeRun(DemoRunPlan plan) {
  return [plan](const MergeRunContext& run) {
    engine::MergeDisplay& display = *run.display;
    bool failures = false;
    display.SetSourcesBar(0);
    const int n = static_cast<int>(run.sources.size());
    int sum = 0;
    for (const std::u16string& path : run.sources) {
      if (run.StopRequested()) break;
      display.SetSourceLabel(path);
      display.AppendLog(u"Start Process : " + path, engine::kLogGreen);
      const QFileInfo file(QString::fromStdU16String(path));
      bool usable = file.isFile() && file.isReadable();
      if (usable && plan.ask_passwords && run.password_prompt &&
          file.fileName().contains(QStringLiteral("password"), Qt::CaseInsensitive)) {
        const auto password = run.password_prompt->AskPassword(path);
        // A cancelled prompt and an empty password both fail the source; any other text is
        // accepted.
        usable = password.has_value() && !password->empty();
        if (!usable) display.AppendLog(u"The password is not correct.", engine::kLogRed);
      } else if (!usable) {
        display.AppendLog(u"Can not open PST File.", engine::kLogRed);
      }
      failures = failures || !usable;
      if (usable) {
        display.SetFolderBar(0);
        const int total = plan.folders_per_source;
        for (int folder = 0; folder < total && !run.StopRequested(); ++folder) {
          // Names repeat after the sixth: folder 6 is Inbox again.
          const std::u16string name = kFolderNames[folder % std::size(kFolderNames)];
          display.SetFolderLabel(name);
          display.AppendLog(u"\rProcess Start Folder : " + name, engine::kLogBlack);
          for (int item = 1; item <= plan.items_per_folder; ++item) {
            if (run.StopRequested()) break;
            display.SetItemCountLabel(Number(item) + u" / " + Number(plan.items_per_folder));
            if (plan.item_delay.count() > 0) std::this_thread::sleep_for(plan.item_delay);
            if (plan.wait_for_stop) {
              // Up to 6000 waits of 10 ms, about a minute for each item; a stop request ends it at
              // the next check.
              for (int wait = 0; wait < 6000 && !run.StopRequested(); ++wait)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
          }
          display.SetFolderBar((folder + 1) * 100 / total);
          display.AppendLog(u"Process End Folder : " + name, engine::kLogBlack);
        }
      }
      sum += 100;
      // A failed source advances the bar too: three sources give 33, 66 and 100.
      display.SetSourcesBar(sum / n);
    }
    // A stop outranks failures already seen.
    if (run.StopRequested()) return MergeOutcome::kStopped;
    return failures ? MergeOutcome::kMergedWithErrors : MergeOutcome::kMerged;
  };
}

}  // namespace zorvane
