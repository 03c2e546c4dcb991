// The "File" menu through real clicks and key presses: the export dialog against
// wendlethorn-render, a cancelled export, bad file names, and "Save Recent MIDI…" after seconds
// of playing, with the render thread's part counted for allocations.
#include "AppTestSupport.h"

#include "host/app/AppDelegate.h"
#include "host/app/FileMenu.h"
#include "host/app/OutputChannelMenu.h"
#include "host/app/StudioControls.h"
#include "host/core/OfflineEngine.h"
#include "host/core/OfflinePipeline.h"
#include "presets/WendlethornFactory.h"
#include "support/AllocationCounter.h"
#include "support/MidiFileReader.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iostream>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace wendlethorn::test {
namespace {

// Works the File menu with mouse and keys, then compares what lands on disk with a second source:
// the command-line renderer for exports, a separate pipeline for saved notes. Each test starts the
// program with launch(), then waits for the menu's dialog pointers to be set or cleared, or for
// its exportEnded signal. Files go to an "out" folder in the temporary directory; the fixture only
// builds the path, so a test that writes or lists files there makes the folder first. The save
// chooser is scripted through chosenPath, which a test may change between clicks.
const QString kPresetName = QStringLiteral("Pluck Cascade");
const QString kPresetFile = QStringLiteral(WENDLETHORN_PRESET_DIR "/02 Pluck Cascade.plist");

// A file that cannot be opened reads as empty, so two missing files would compare equal.
// Comparisons of two files need a size check beside them.
[[nodiscard]] QByteArray fileBytes(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The names in a folder, hidden ones too.
[[nodiscard]] QStringList folderNames(const QString& path) {
    // Hidden names count so that a partial file under a dot name would show too. The list is
    // sorted, so two listings can be compared directly. A missing folder also gives an empty list,
    // which is why the tests assert that mkpath worked.
    return QDir(path).entryList(QDir::Files | QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot,
                                QDir::Name);
}

// A note-on of a MIDI file: tick, pitch.
using FileNote = std::pair<std::int64_t, int>;

// What the tests need of a saved MIDI file: its note-ons in file order, for comparison with a
// reference, and a count of its note-offs, to show that no note is left sounding.
struct ParsedMidiFile {
    bool ok = false;
    std::vector<FileNote> noteOns;
    std::size_t noteOffs = 0;
};

[[nodiscard]] ParsedMidiFile parseMidiFile(const QByteArray& bytes) {
    const MidiFileContents contents = readMidiFile(bytes.toStdString());
    ParsedMidiFile parsed;
    // Stricter than readable: a file that parses without error but has two tracks, or is not
    // format 0, is still not ok.
    parsed.ok = contents.error.empty() && contents.format == 0 && contents.tracks == 1;
    for (const MidiFileEvent& e : contents.events) {
        if (e.kind == MidiFileEvent::Kind::on) {
            parsed.noteOns.emplace_back(e.tick, e.data1);
        } else if (e.kind == MidiFileEvent::Kind::off) {
            ++parsed.noteOffs;
        }
    }
    return parsed;
}

// Adds a scripted save chooser and the File menu's dialogs to the whole-program fixture. The
// helpers reach through the delegate, so launch() must come before them. Those that assert return
// only from themselves on failure; the test that called them goes on.
class FileMenuFixture : public AppFixture {
protected:
    void launch() {
        host::HostServices s = services();
        // The lambda reads chosenPath when it is called, not now, so a path set after launch()
        // still counts.
        s.saveFileChooser = [this](QWidget*, const QString&, const QString&,
                                   const QString&) -> QString {
            ++chooserCalls;
            return chosenPath;
        };
        launchWired(std::move(s));
    }

    // Dereferences the delegate, which exists only after launch().
    [[nodiscard]] host::HostViewController& hostVC() const { return *delegate->hostVC; }
    [[nodiscard]] host::FileMenu& fileMenu() const { return *delegate->hostVC->fileMenu; }

    // Opens the menu bar's "File" menu and clicks the item, as a user does.
    void click(QAction* item) {
        QMenuBar* bar = delegate->window->menuBar();
        QMenu* file = fileMenu().menu();
        QTest::mouseClick(bar, Qt::LeftButton, {},
                          bar->actionGeometry(file->menuAction()).center());
        // The item's position is asked for only once the menu is visible, since the click needs
        // the menu laid out on screen.
        ASSERT_TRUE(QTest::qWaitFor([file] { return file->isVisible(); }, 2000));
        QTest::mouseClick(file, Qt::LeftButton, {}, file->actionGeometry(item).center());
        ASSERT_TRUE(QTest::qWaitFor([file] { return !file->isVisible(); }, 2000));
    }

    // The explicit Delete matters for an empty `text`: keyClicks then sends nothing, and the
    // selected old text would otherwise stay in the field.
    static void typeInto(QWidget* field, const QString& text) {
        QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(field, Qt::Key_Delete);
        QTest::keyClicks(field, text);
    }

    // Opens the export dialog from the menu and fills it in with the keyboard.
    void fillExportDialog(const QString& bars, int rateStepsUp, const QString& tail,
                          const QString& wav, const QString& midi) {
        click(fileMenu().exportItem);
        ASSERT_TRUE(QTest::qWaitFor([this] { return fileMenu().exportDialog != nullptr; }, 2000));
        host::ExportDialog& dialog = *fileMenu().exportDialog;
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
        typeInto(dialog.barsField, bars);
        // Up selects the previous entry of a combo box, so the steps count backwards from the
        // entry the dialog opens with.
        for (int i = 0; i < rateStepsUp; ++i) {
            QTest::keyClick(dialog.sampleRateField, Qt::Key_Up);
        }
        typeInto(dialog.tailField, tail);
        typeInto(dialog.wavField, wav);
        typeInto(dialog.midiField, midi);
    }

    // Clicks "Export" and waits for the export to end; its (ok, cancelled).
    std::pair<bool, bool> clickExportAndWait(int timeoutMs = 120000) {
        // The spy is made before the click, so an export that ends while the click is still being
        // handled is recorded as well.
        QSignalSpy ended(&fileMenu(), &host::FileMenu::exportEnded);
        QTest::mouseClick(fileMenu().exportDialog->exportButton, Qt::LeftButton);
        // wait() reports only signals that arrive after it starts. One already recorded during the
        // click is found by isEmpty(), so only an empty spy counts as a failure.
        if (!ended.wait(timeoutMs) && ended.isEmpty()) {
            ADD_FAILURE() << "the export did not end";
            return {false, false};
        }
        return {ended.first().at(0).toBool(), ended.first().at(1).toBool()};
    }

    // The message box on screen, its text, and closed by a click on its button.
    QString takeMessage() {
        // Without a box within two seconds the text is empty, which fails the callers' comparisons
        // instead of crashing on a null pointer.
        if (!QTest::qWaitFor([this] { return fileMenu().messageBox != nullptr; }, 2000)) {
            return {};
        }
        QMessageBox* box = fileMenu().messageBox;
        EXPECT_TRUE(QTest::qWaitForWindowExposed(box));
        // Copied before the click, because the box may be gone once it is dismissed.
        const QString text = box->text();
        QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton);
        EXPECT_TRUE(QTest::qWaitFor([this] { return fileMenu().messageBox == nullptr; }, 2000));
        return text;
    }

    // An empty name gives the folder itself with its trailing slash, so out({}) serves for mkpath,
    // for listings and as a name that is a folder.
    [[nodiscard]] QString out(const QString& name) const {
        return temp.path() + QStringLiteral("/out/") + name;
    }

    int chooserCalls = 0;
    // What the chooser returns; left empty it stands for a cancelled chooser.
    QString chosenPath;
};

TEST_F(FileMenuFixture, SitsAfterTheApplicationMenuWithItsTwoItems) {
    launch();
    QStringList titles;
    for (QAction* a : delegate->window->menuBar()->actions()) {
        titles << shownText(a->text());
    }
    ASSERT_GE(titles.size(), 2);
    // Only the first two titles are fixed; further menus may follow in any order.
    EXPECT_EQ(titles.mid(0, 2),
              (QStringList{QStringLiteral("Wendlethorn"), QStringLiteral("File")}));
    QStringList items;
    for (QAction* a : fileMenu().menu()->actions()) {
        items << a->text();
    }
    // The empty string is the separator, which is an action without text.
    EXPECT_EQ(items, (QStringList{QStringLiteral("New"), QString(),
                                  QStringLiteral("Export Audio and MIDI\u2026"),
                                  QStringLiteral("Save Recent MIDI\u2026")}));
}

TEST_F(FileMenuFixture, TheExportDialogSuggestsNamesAndChooseFillsThemIn) {
    launch();
    // The result may be ignored, as chooseWithTheMouse records its own failure.
    chooseWithTheMouse(hostVC().presetButton, kPresetName);
    click(fileMenu().exportItem);
    ASSERT_TRUE(QTest::qWaitFor([this] { return fileMenu().exportDialog != nullptr; }, 2000));
    host::ExportDialog& dialog = *fileMenu().exportDialog;
    EXPECT_TRUE(dialog.wavField->text().endsWith(kPresetName + QStringLiteral(".wav")));
    EXPECT_TRUE(dialog.midiField->text().endsWith(kPresetName + QStringLiteral(".mid")));
    EXPECT_EQ(dialog.barsField->value(), 8);
    // RendererCase::rateStepsUp counts from this starting rate, so a new default here would shift
    // the rates the renderer test picks.
    EXPECT_EQ(dialog.sampleRateField->currentText(), QStringLiteral("48000 Hz"));

    // Not created, as nothing is written here: the chooser only fills in the field.
    chosenPath = out(QStringLiteral("chosen.wav"));
    QTest::mouseClick(dialog.wavChooseButton, Qt::LeftButton);
    EXPECT_EQ(chooserCalls, 1);
    EXPECT_EQ(dialog.wavField->text(), chosenPath);
    chosenPath.clear(); // the chooser cancelled: the name stays
    QTest::mouseClick(dialog.midiChooseButton, Qt::LeftButton);
    EXPECT_TRUE(dialog.midiField->text().endsWith(QStringLiteral(".mid")));

    typeInto(dialog.wavField, {});
    EXPECT_FALSE(dialog.exportButton->isEnabled()) << "no export without an audio file name";
    QTest::mouseClick(dialog.cancelButton, Qt::LeftButton);
    // The dialog pointer may be cleared only after the event loop has run, hence the wait.
    EXPECT_TRUE(QTest::qWaitFor([this] { return fileMenu().exportDialog == nullptr; }, 2000));
    EXPECT_FALSE(fileMenu().exporting());
}

// One export setting, written once and used for both the dialog's fields and the renderer's
// arguments. Rate and tail stay text so that both sides get the same characters. The channel
// counts from 1, as the menu and the command line take it.
struct RendererCase {
    const char* rate;
    int rateStepsUp; // key presses from the dialog's 48000 Hz
    const char* tail;
    int channel; // the MIDI menu's output channel, which the export keeps
};

TEST_F(FileMenuFixture, ExportOfPluckCascadeFor4BarsEqualsTheRenderersFiles) {
    launch();
    chooseWithTheMouse(hostVC().presetButton, kPresetName);
    // The renderer reads kPresetFile whatever the program has loaded, so a preset that failed to
    // load must stop the test here and not show up later as a difference in bytes.
    ASSERT_EQ(hostVC().currentPresetName, kPresetName.toStdString());
    ASSERT_TRUE(QDir().mkpath(out({})));

    // The second case changes rate, tail and channel together: one step up from 48000 Hz gives
    // 44100, with a fractional tail of 1.5 and channel 10.
    for (const RendererCase& c :
         {RendererCase{"48000", 0, "4", 1}, RendererCase{"44100", 1, "1.5", 10}}) {
        SCOPED_TRACE(c.rate);
        // Chosen before the export starts, since the file is expected to carry the channel set in
        // the MIDI menu.
        hostVC().studioControls->outputChannel->choose(c.channel);
        const QString wav = out(QStringLiteral("app-%1.wav").arg(c.rate));
        const QString midi = out(QStringLiteral("app-%1.mid").arg(c.rate));
        fillExportDialog(QStringLiteral("4"), c.rateStepsUp, QString::fromLatin1(c.tail), wav,
                         midi);
        QElapsedTimer clock;
        clock.start();
        const auto [ok, cancelled] = clickExportAndWait();
        const qint64 ms = clock.elapsed();
        // Read before the assertion on ok, so that a failed export reports the program's own
        // message and its box is closed.
        const QString said = takeMessage();
        ASSERT_TRUE(ok) << said.toStdString();
        EXPECT_FALSE(cancelled);
        EXPECT_EQ(fileMenu().progressDialog, nullptr) << "the progress dialog closes at the end";
        EXPECT_EQ(said,
                  QStringLiteral("Exported to \u201C%1\u201D and \u201C%2\u201D.").arg(wav, midi))
            << "says where the files went";

        const QString refWav = out(QStringLiteral("cli-%1.wav").arg(c.rate));
        const QString refMidi = out(QStringLiteral("cli-%1.mid").arg(c.rate));
        QProcess renderer;
        // Same preset, bars, rate, tail and channel as typed into the dialog; any difference
        // between the files then comes from the two programs and not from their input.
        renderer.start(
            QStringLiteral(WENDLETHORN_RENDER_BINARY),
            {QStringLiteral("--preset"), kPresetFile, QStringLiteral("--bars"), QStringLiteral("4"),
             QStringLiteral("--sample-rate"), QString::fromLatin1(c.rate), QStringLiteral("--tail"),
             QString::fromLatin1(c.tail), QStringLiteral("--channel"), QString::number(c.channel),
             QStringLiteral("--out"), refWav, QStringLiteral("--midi"), refMidi});
        ASSERT_TRUE(renderer.waitForFinished(120000));
        ASSERT_EQ(renderer.exitCode(), 0) << renderer.readAllStandardError().toStdString();

        const QByteArray appWav = fileBytes(wav);
        const QByteArray appMidi = fileBytes(midi);
        std::cout << "[ export ] " << c.rate << " Hz, 4 bars, tail " << c.tail << " s: " << ms
                  << " ms; WAV " << appWav.size() << " bytes, MIDI " << appMidi.size()
                  << " bytes\n";
        // These bounds keep the comparisons below honest: two unreadable files would both be empty
        // and so equal.
        EXPECT_GT(appWav.size(), 1000);
        EXPECT_GT(appMidi.size(), 30);
        // Compared inside EXPECT_TRUE, because EXPECT_EQ would print both files in full when they
        // differ.
        EXPECT_TRUE(appWav == fileBytes(refWav)) << "WAV differs from wendlethorn-render's";
        EXPECT_TRUE(appMidi == fileBytes(refMidi)) << "MIDI differs from wendlethorn-render's";
        const MidiFileContents notes = readMidiFile(appMidi.toStdString());
        int onChannel = 0;
        for (const MidiFileEvent& e : notes.events) {
            if (e.kind == MidiFileEvent::Kind::on || e.kind == MidiFileEvent::Kind::off) {
                // The file counts channels from 0: menu channel 10 must appear as 9, and channel 1
                // as 0.
                EXPECT_EQ(e.channel, c.channel - 1) << "every note on the output channel";
                ++onChannel;
            }
        }
        // The check in the loop passes when there are no notes at all, so their number is checked
        // too.
        EXPECT_GT(onChannel, 10);
    }
}

TEST_F(FileMenuFixture, CancelStopsTheExportAndLeavesNoFile) {
    launch();
    chooseWithTheMouse(hostVC().presetButton, kPresetName);
    ASSERT_TRUE(QDir().mkpath(out({})));
    // So many bars that the export is still running when the cancel click comes; a short one could
    // end first and leave nothing to cancel.
    fillExportDialog(QStringLiteral("10000"), 0, QStringLiteral("4"), out(QStringLiteral("a.wav")),
                     out(QStringLiteral("a.mid")));
    QSignalSpy ended(&fileMenu(), &host::FileMenu::exportEnded);
    QTest::mouseClick(fileMenu().exportDialog->exportButton, Qt::LeftButton);
    // A value above 0 shows that work has begun, so the cancel meets an export under way and not
    // one about to start.
    ASSERT_TRUE(QTest::qWaitFor(
        [this] { return fileMenu().progressDialog && fileMenu().progressDialog->value() > 0; },
        60000));
    QProgressDialog* progress = fileMenu().progressDialog;
    EXPECT_TRUE(progress->isVisible());
    EXPECT_TRUE(fileMenu().exporting());
    EXPECT_FALSE(fileMenu().exportItem->isEnabled()) << "one export at a time";
    // Found by type, as QProgressDialog gives no access to its cancel button.
    auto* cancel = progress->findChild<QPushButton*>();
    ASSERT_NE(cancel, nullptr);
    QTest::mouseClick(cancel, Qt::LeftButton);
    // The signal may have come during the click, where wait() does not see it; the spy's own list
    // then decides.
    ASSERT_TRUE(ended.wait(60000) || !ended.isEmpty());
    // The signal carries (ok, cancelled). A cancel must read (false, true), which sets it apart
    // from a failure's (false, false).
    EXPECT_EQ(ended.first().at(0).toBool(), false);
    EXPECT_EQ(ended.first().at(1).toBool(), true);
    EXPECT_EQ(fileMenu().messageBox, nullptr) << "a cancel is no error";
    EXPECT_EQ(folderNames(out({})), QStringList{}) << "no file, partial or whole";
    EXPECT_TRUE(fileMenu().exportItem->isEnabled());
}

// A pair of names the export must refuse. An empty `midi` leaves that field blank, so the case
// turns on the audio name alone. `says` is a part of the expected message, matched without regard
// to case.
struct BadPathCase {
    const char* what;
    QString wav;
    QString midi;
    const char* says;
};

TEST_F(FileMenuFixture, ABadFileNameGivesAMessageAndChangesNoFile) {
    launch();
    ASSERT_TRUE(QDir().mkpath(out({})));
    // An existing file with known bytes, used to show that a refused export neither truncates nor
    // replaces it.
    const QString kept = out(QStringLiteral("kept.wav"));
    {
        QFile f(kept);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("keep me");
    }
    // No answer to a question box is prepared here, so the names must be refused without one. That
    // includes "one file twice", although kept.wav exists and would otherwise call for a question
    // about replacing it.
    const BadPathCase cases[] = {
        {"a folder", out({}), out(QStringLiteral("x.mid")), "names a folder"},
        {"one file twice", kept, kept, "name the same file"},
        {"a missing folder", out(QStringLiteral("missing/x.wav")), {}, "cannot write"},
        {"inside a file", kept + QStringLiteral("/x.wav"), {}, "cannot write"},
        {"the MIDI file in a missing folder", out(QStringLiteral("y.wav")),
         out(QStringLiteral("missing/y.mid")), "cannot write"},
    };
    // Taken after kept.wav is written, so the listing to hold to is that one file and not an empty
    // folder.
    const QStringList before = folderNames(out({}));
    for (const BadPathCase& c : cases) {
        SCOPED_TRACE(c.what);
        fillExportDialog(QStringLiteral("1"), 0, QStringLiteral("0"), c.wav, c.midi);
        const auto [ok, cancelled] = clickExportAndWait();
        EXPECT_FALSE(ok);
        EXPECT_FALSE(cancelled);
        const QString message = takeMessage();
        EXPECT_TRUE(message.contains(QString::fromLatin1(c.says), Qt::CaseInsensitive))
            << message.toStdString();
        // Catches a file left behind by half an export. In the last case y.wav could be written by
        // itself, but must not appear because the MIDI name fails.
        EXPECT_EQ(folderNames(out({})), before);
        EXPECT_EQ(fileBytes(kept), QByteArray("keep me"));
    }
    // The dialog offers the names typed last, to be corrected.
    click(fileMenu().exportItem);
    ASSERT_TRUE(QTest::qWaitFor([this] { return fileMenu().exportDialog != nullptr; }, 2000));
    // The values of the last case in the table; adding a case after it changes what is expected
    // here.
    EXPECT_EQ(fileMenu().exportDialog->wavField->text(), out(QStringLiteral("y.wav")));
    EXPECT_EQ(fileMenu().exportDialog->midiField->text(), out(QStringLiteral("missing/y.mid")));
    EXPECT_EQ(fileMenu().exportDialog->barsField->value(), 1);
}

// Answers the next question box that opens (a modal one, shown while the caller's click waits
// in it) with a click on `answer`; its text goes to *text.
void answerNextQuestion(QMessageBox::StandardButton answer, QString* text) {
    // On the heap because this function returns before the question opens. The timer deletes
    // itself after answering, and *text must live until then.
    auto* poll = new QTimer;
    QObject::connect(poll, &QTimer::timeout, poll, [poll, answer, text] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        // Other modal windows are passed over and the search goes on: only a visible box with the
        // question icon is answered.
        if (box == nullptr || box->icon() != QMessageBox::Question || !box->isVisible()) {
            return;
        }
        *text = box->text();
        QTest::mouseClick(box->button(answer), Qt::LeftButton);
        // Deferred deletion, as the timer's own handler is still running at this point.
        poll->deleteLater();
    });
    poll->start(20);
}

TEST_F(FileMenuFixture, ExportAsksBeforeReplacingAFileAndAddsTheExtensions) {
    launch();
    chooseWithTheMouse(hostVC().presetButton, kPresetName);
    ASSERT_TRUE(QDir().mkpath(out({})));
    const QString wav = out(QStringLiteral("take.wav"));
    const QString midi = out(QStringLiteral("take.mid"));
    {
        // The scope closes the file, which flushes the bytes to disk before the program looks at
        // it.
        QFile f(wav);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("keep me");
    }

    // Names typed without extensions, one of them an existing file: "No" keeps everything.
    fillExportDialog(QStringLiteral("1"), 0, QStringLiteral("0"), out(QStringLiteral("take")),
                     out(QStringLiteral("take")));
    QString question;
    // Armed before the click: the question runs inside the click, so nothing after mouseClick
    // would run until it is answered.
    answerNextQuestion(QMessageBox::No, &question);
    QTest::mouseClick(fileMenu().exportDialog->exportButton, Qt::LeftButton);
    // Only take.wav exists so far, so the question names one file and its folder. The folder is
    // shown without its trailing slash, which chopped(1) removes from out({}).
    EXPECT_EQ(question,
              QStringLiteral("\u201Ctake.wav\u201D already exists in \u201C%1\u201D. Do you "
                             "want to replace it?")
                  .arg(out({}).chopped(1)));
    ASSERT_NE(fileMenu().exportDialog, nullptr) << "the dialog stays open to change the names";
    EXPECT_TRUE(fileMenu().exportDialog->isVisible());
    EXPECT_EQ(fileMenu().exportDialog->wavField->text(), wav) << ".wav added";
    EXPECT_EQ(fileMenu().exportDialog->midiField->text(), midi) << ".mid added";
    EXPECT_FALSE(fileMenu().exporting());
    EXPECT_EQ(fileBytes(wav), QByteArray("keep me"));
    EXPECT_EQ(folderNames(out({})), QStringList{QStringLiteral("take.wav")});

    // "Yes" replaces it.
    question.clear();
    // The question was cleared first, so a non-empty text below proves that it was asked a second
    // time and is not left over from the "No".
    answerNextQuestion(QMessageBox::Yes, &question);
    const auto [ok, cancelled] = clickExportAndWait();
    EXPECT_FALSE(question.isEmpty());
    EXPECT_TRUE(ok);
    EXPECT_FALSE(cancelled);
    EXPECT_EQ(takeMessage(),
              QStringLiteral("Exported to \u201C%1\u201D and \u201C%2\u201D.").arg(wav, midi));
    // The opening bytes of a WAV and a MIDI file: "keep me" is gone and each name holds the right
    // kind of data.
    EXPECT_EQ(fileBytes(wav).left(4), QByteArray("RIFF"));
    EXPECT_EQ(fileBytes(midi).left(4), QByteArray("MThd"));

    // Both exist now: one question names both. Names chosen without extensions get them too.
    click(fileMenu().exportItem);
    ASSERT_TRUE(QTest::qWaitFor([this] { return fileMenu().exportDialog != nullptr; }, 2000));
    host::ExportDialog& dialog = *fileMenu().exportDialog;
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    // Both choosers return the same bare name, and each field must add its own extension: take.wav
    // and take.mid.
    chosenPath = out(QStringLiteral("take"));
    QTest::mouseClick(dialog.wavChooseButton, Qt::LeftButton);
    QTest::mouseClick(dialog.midiChooseButton, Qt::LeftButton);
    EXPECT_EQ(dialog.wavField->text(), wav);
    EXPECT_EQ(dialog.midiField->text(), midi);
    question.clear();
    answerNextQuestion(QMessageBox::No, &question);
    QTest::mouseClick(dialog.exportButton, Qt::LeftButton);
    EXPECT_EQ(question,
              QStringLiteral("\u201Ctake.wav\u201D and \u201Ctake.mid\u201D already exist. Do "
                             "you want to replace them?"));
    EXPECT_FALSE(fileMenu().exporting());
    QTest::mouseClick(dialog.cancelButton, Qt::LeftButton);
}

// The notes the instrument gets from the same preset rendered the same way by a pipeline of
// its own: (tick from the first note, pitch), one per pitch and tick as in a MIDI file.
[[nodiscard]] std::vector<FileNote> referenceNotes(std::size_t preset, double tempo, double rate,
                                                   plugin::AUAudioFrameCount block,
                                                   std::int64_t frames) {
    // A pipeline separate from the running program, so the expected notes do not pass through the
    // File menu's tap or ring.
    auto made = host::OfflinePipeline::create();
    EXPECT_TRUE(made.ok());
    // An EXPECT_ does not leave the function, and an ASSERT_ cannot be used in one that returns a
    // value, so the early return is written out.
    if (!made.ok()) {
        return {};
    }
    host::OfflinePipeline& pipeline = *made.value();
    EXPECT_FALSE(pipeline.prepare(rate, block).has_value());
    // The preset is chosen by its index in the factory list, and both units get the same one: the
    // sequencer for the notes, the instrument for the sound.
    const plugin::AUAudioUnitPreset chosen{static_cast<std::int64_t>(preset), {}};
    pipeline.sequencer->setCurrentPreset(chosen);
    pipeline.instrument->setCurrentPreset(chosen);
    pipeline.sequencer->setTempo(tempo);
    std::vector<std::pair<std::int64_t, int>> received;
    // The block already in place is fetched before it is replaced and called from the new one;
    // without it the events would stop at the recorder.
    const plugin::AUMIDIOutputEventBlock forward = pipeline.sequencer->MIDIOutputEventBlock();
    pipeline.sequencer->setMIDIOutputEventBlock(
        [&received, forward](plugin::AUEventSampleTime t, std::uint8_t cable, std::size_t n,
                             const std::uint8_t* bytes) {
            // The mask drops the channel, so note-ons of all 16 channels count. A note-on with
            // velocity 0 is a note-off in MIDI and is left out.
            if (n == 3 && (bytes[0] & 0xF0) == 0x90 && bytes[2] > 0) {
                received.emplace_back(t, bytes[1]);
            }
            return forward(t, cable, n, bytes);
        });
    pipeline.sequencer->setPlaying(true);
    // The last block is cut to what remains: 240000 frames in blocks of 512 make 468 full blocks
    // and one of 384.
    for (std::int64_t done = 0; done < frames; done += block) {
        (void)pipeline.engine().render(
            static_cast<plugin::AUAudioFrameCount>(std::min<std::int64_t>(block, frames - done)));
    }
    std::vector<FileNote> notes;
    if (received.empty()) {
        return notes;
    }
    // Samples to MIDI ticks. At tempo 120 and 48000 Hz a quarter note lasts 24000 samples, so the
    // factor is kMidiTicksPerQuarter / 24000.
    const double ticksPerSample = host::kMidiTicksPerQuarter * tempo / (60.0 * rate);
    std::set<FileNote> seen;
    for (const auto& [t, pitch] : received) {
        // Times count from the first note received, so that note falls on tick 0. Rounding can
        // bring two close events onto the same tick.
        const FileNote note{
            std::llround(static_cast<double>(t - received.front().first) * ticksPerSample), pitch};
        // The set only detects repeats; the vector keeps the order of arrival, which the
        // comparison with the file depends on.
        if (seen.insert(note).second) {
            notes.push_back(note);
        }
    }
    return notes;
}

TEST_F(FileMenuFixture, SaveRecentMidiAfterFiveSecondsHoldsTheNotesTheInstrumentReceived) {
    launch();
    host::HostViewController& host = hostVC();
    chooseWithTheMouse(host.presetButton, kPresetName);
    const auto& factory = presets::WendlethornFactory::entries();
    const auto preset = static_cast<std::size_t>(
        std::find_if(factory.begin(), factory.end(),
                     [](const presets::Entry& e) { return e.name == kPresetName.toStdString(); }) -
        factory.begin());
    // A name that is not found gives the list's size as its index, which this stops.
    ASSERT_LT(preset, factory.size());

    // No audio device here: the test pulls the program's own instrument as the device would,
    // acting as the render thread.
    plugin::AUAudioUnit& instrument = *host.instrumentUnit;
    // Start-up may have allocated already, so this is done only when needed.
    if (!instrument.renderResourcesAllocated()) {
        ASSERT_TRUE(instrument.allocateRenderResources().ok());
    }
    host::OfflineEngine engine(host.instrumentUnit);
    // The instrument's own output rate, passed on to the reference too, so both sides place events
    // on the same sample grid.
    const double rate = (*instrument.outputBusses())[0]->format().sampleRate;
    const plugin::AUAudioFrameCount block = engine.blockSize();
    const auto frames = static_cast<std::int64_t>(std::llround(5.0 * rate));

    QTest::mouseClick(host.playButton, Qt::LeftButton);
    // Play must have taken effect before the first block, or the recording would start later than
    // the reference and could hold fewer notes.
    ASSERT_TRUE(host.audioUnit->isPlaying());
    std::int64_t allocations = 0;
    for (std::int64_t done = 0; done < frames; done += block) {
        const auto n =
            static_cast<plugin::AUAudioFrameCount>(std::min<std::int64_t>(block, frames - done));
        {
            // The scope spans the render call alone; the event loop below may allocate and is not
            // counted.
            AllocationScope scope;
            (void)engine.render(n);
            allocations += scope.count();
        }
        // True for blocks 0, 16, 32 and so on. Too few of these turns could let the ring fill up,
        // which the check on lost events after the loop would show.
        if ((done / block) % 16 == 0) {
            QCoreApplication::processEvents(); // the poll timer drains the ring between blocks
        }
    }
    EXPECT_EQ(allocations, 0) << "the render path, MIDI tap and ring included";
    EXPECT_EQ(fileMenu().recentMidiRing().lostEvents(), 0U);

    ASSERT_TRUE(QDir().mkpath(out({})));
    chosenPath = out(QStringLiteral("recent.mid"));
    click(fileMenu().saveRecentItem);
    EXPECT_EQ(chooserCalls, 1);
    EXPECT_EQ(fileMenu().messageBox, nullptr);
    const ParsedMidiFile saved = parseMidiFile(fileBytes(chosenPath));
    ASSERT_TRUE(saved.ok) << "a complete MIDI file";

    // Tempo, rate, block size and length are those of the run above, so both sides sequence the
    // same span.
    const std::vector<FileNote> expected =
        referenceNotes(preset, host.tempoBPM, rate, block, frames);
    // Two empty lists would be equal, so the reference must hold some notes for the next check to
    // mean anything.
    ASSERT_GT(expected.size(), 4U) << "the preset plays in five seconds";
    EXPECT_EQ(saved.noteOns, expected);
    // Notes still sounding when the recording is saved need an end in the file as well, or the
    // counts would differ.
    EXPECT_EQ(saved.noteOffs, saved.noteOns.size()) << "every note ends";
    EXPECT_EQ(folderNames(out({})), QStringList{QStringLiteral("recent.mid")});
}

TEST_F(FileMenuFixture, SaveRecentMidiWithNothingPlayedSaysSoAndWritesNoFile) {
    launch();
    ASSERT_TRUE(QDir().mkpath(out({})));
    // A usable path is ready although no chooser should open: if one did, a file could be written
    // and the last check would catch it.
    chosenPath = out(QStringLiteral("recent.mid"));
    click(fileMenu().saveRecentItem);
    const QString message = takeMessage();
    EXPECT_TRUE(message.contains(QStringLiteral("Nothing was played"))) << message.toStdString();
    EXPECT_EQ(chooserCalls, 0) << "no file name is asked for";
    EXPECT_EQ(folderNames(out({})), QStringList{});
}

TEST_F(FileMenuFixture, TheMidiTapKeepsEveryEventWithoutAllocating) {
    // The block handed to the tap stands in for the MIDI output and only counts its calls, so it
    // adds no allocation of its own to the measurement.
    launch();
    int forwarded = 0;
    const plugin::AUMIDIOutputEventBlock tap = fileMenu().recentMidiTap(
        [&forwarded](plugin::AUEventSampleTime, std::uint8_t, std::size_t, const std::uint8_t*) {
            ++forwarded;
            return plugin::kNoError;
        });
    // The loop below never runs the event loop, so nothing drains the ring and exactly the last
    // 100 events find it full.
    const std::size_t overfill = fileMenu().recentMidiRing().capacity() + 100;
    // Opened after the tap is built, because only the calls to it must be free of allocation.
    AllocationScope scope;
    for (std::size_t i = 0; i < overfill; ++i) {
        // The pitch wraps at 128 to stay within a MIDI data byte, however large the ring is.
        const std::array<std::uint8_t, 3> bytes{0x90, static_cast<std::uint8_t>(i % 128), 100};
        (void)tap(static_cast<plugin::AUEventSampleTime>(i), 0, bytes.size(), bytes.data());
    }
    EXPECT_EQ(scope.count(), 0);
    EXPECT_EQ(forwarded, static_cast<int>(overfill)) << "the MIDI output gets every event";
    EXPECT_EQ(fileMenu().recentMidiRing().lostEvents(), 100U) << "a full ring counts, not grows";
}

} // namespace
} // namespace wendlethorn::test
