// How long the wizard's user-interface thread is ever kept from its event loop while the real
// merge runs on its worker.
//
// The wizard is driven as a user would (sources added, names given, Next), on Qt's offscreen
// platform so that painting still happens, with the real store library. A 5 ms timer on the
// user-interface thread stamps every tick; the longest gap between two ticks, less the period,
// is the longest time the thread could not answer the user. The merge runs from the page cache
// (the sources are generated just before), like every contender of bench/merge.
//
// Sources: the paths given, or two stores generated with zorvane-pst into a scratch folder
// (--messages per store, default 4000; --attachments-mb per store, default 40).
#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/merge_job.h"
#include "kit/user_dialogs.h"
#include "rdo/register.h"
#include "wizard/dlg_options_page.h"
#include "wizard/dlg_source_page.h"
#include "wizard/dlg_status_page.h"
#include "wizard/kx_main_sheet.h"
#include "wizard/steps_panel.h"

namespace {

using namespace zorvane;  // NOLINT(google-build-using-namespace)

class Answers : public kit::UserDialogs {
 public:
  QStringList files;
  QString folder;
  QStringList informed;
  void Inform(QWidget*, const QString& text) override { informed << text; }
  bool Confirm(QWidget*, const QString&) override { return true; }
  QStringList ChooseSourceFiles(QWidget*) override { return files; }
  std::optional<QString> ChooseFolder(QWidget*, const QString&) override { return folder; }
  std::optional<QString> AskPassword(QWidget*, const QString&) override { return std::nullopt; }
};

class Steps : public wizard::StepsPanel {
 public:
  void SetCurrentStep(int step) override { step_ = step; }
  int CurrentStep() const override { return step_; }
  void InvalidatePanel() override {}

 private:
  int step_ = 0;
};

bool Generate(const QString& path, int messages, int attachments_mb, int seed) {
  QProcess generate;
  generate.setStandardOutputFile(QProcess::nullDevice());
  generate.start(
      QStringLiteral(ZORVANE_PST_PROGRAM),
      {QStringLiteral("generate"), path, QStringLiteral("--messages"), QString::number(messages),
       QStringLiteral("--attachments-mb"), QString::number(attachments_mb),
       QStringLiteral("--seed"), QString::number(seed)});
  return generate.waitForFinished(-1) && generate.exitStatus() == QProcess::NormalExit &&
         generate.exitCode() == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  int messages = 4000;
  int attachments_mb = 40;
  QStringList sources;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--messages" && i + 1 < argc) {
      messages = std::atoi(argv[++i]);
    } else if (arg == "--attachments-mb" && i + 1 < argc) {
      attachments_mb = std::atoi(argv[++i]);
    } else if (arg == "--help" || arg == "-h") {
      std::puts("bench_ui_latency [--messages N] [--attachments-mb M] [SOURCE...]");
      return 0;
    } else {
      sources << QString::fromLocal8Bit(argv[i]);
    }
  }
  QApplication application(argc, argv);
  rdo::RegisterStoreLibrary();
  QTemporaryDir scratch;
  if (!scratch.isValid()) return 1;
  if (sources.isEmpty()) {
    for (int seed = 1; seed <= 2; ++seed) {
      const QString path = scratch.filePath(QStringLiteral("source%1.pst").arg(seed));
      if (!Generate(path, messages, attachments_mb, seed)) {
        std::fprintf(stderr, "generating %s failed\n", qPrintable(path));
        return 1;
      }
      sources << path;
    }
  }

  Answers answers;
  kit::InstallDialogs(&answers);
  Steps steps;
  QWidget host;
  host.setFixedSize(571, 510);
  auto sheet = std::make_unique<wizard::CKXMainSheet>();
  sheet->SetStepsPanel(&steps);
  sheet->Create(&host);
  sheet->setGeometry(0, 0, 571, 510);
  host.show();
  QApplication::processEvents();

  answers.files = sources;
  answers.folder = scratch.path();
  sheet->source_page()->OnAdd();
  sheet->OnNext();
  sheet->options_page()->OnBrowse();
  sheet->options_page()->pst_name_edit()->setText(QStringLiteral("merged"));
  sheet->options_page()->store_name_edit()->setText(QStringLiteral("Merged Store"));

  // The event-loop monitor: every tick's time since the previous one.
  constexpr qint64 kPeriodNs = 5'000'000;
  std::vector<qint64> gaps;
  QElapsedTimer clock;
  qint64 last = 0;
  QTimer ticker;
  ticker.setTimerType(Qt::PreciseTimer);
  QObject::connect(&ticker, &QTimer::timeout, [&] {
    const qint64 now = clock.nsecsElapsed();
    gaps.push_back(now - last);
    last = now;
  });

  QElapsedTimer run;
  run.start();
  clock.start();
  ticker.start(5);
  sheet->OnNext();  // the status page: the merge starts
  const auto done = [&] {
    return !answers.informed.isEmpty() && sheet->status_page() != nullptr &&
           !sheet->status_page()->IsRunning();
  };
  while (!done()) QApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
  ticker.stop();
  const double seconds = static_cast<double>(run.nsecsElapsed()) / 1e9;

  std::vector<qint64> stalls;
  stalls.reserve(gaps.size());
  for (qint64 gap : gaps) stalls.push_back(std::max<qint64>(0, gap - kPeriodNs));
  std::sort(stalls.begin(), stalls.end());
  const auto ms = [](qint64 ns) { return static_cast<double>(ns) / 1e6; };
  const qint64 worst = stalls.empty() ? 0 : stalls.back();
  const qint64 p99 = stalls.empty() ? 0 : stalls[stalls.size() * 99 / 100];
  const auto over =
      std::count_if(stalls.begin(), stalls.end(), [](qint64 ns) { return ns > 50'000'000; });
  std::printf("sources:        %lld (%s)\n", static_cast<long long>(sources.size()),
              qPrintable(sources.join(QStringLiteral(", "))));
  std::printf("outcome:        %s\n", qPrintable(answers.informed.join(QStringLiteral(" | "))));
  std::printf("merge:          %.2f s\n", seconds);
  std::printf("timer ticks:    %zu (period 5 ms)\n", gaps.size());
  std::printf("UI stall p99:   %.2f ms\n", ms(p99));
  std::printf("UI stall worst: %.2f ms (target: at most 50 ms)\n", ms(worst));
  std::printf("stalls > 50 ms: %lld\n", static_cast<long long>(over));
  sheet.reset();
  kit::InstallDialogs(nullptr);
  return worst <= 50'000'000 ? 0 : 3;
}
