/*
 * Exercises QtHelper's dialogs, log output, table and combo box setup, and screen geometry against
 * real Qt widgets. Calls that open a modal dialog block until it is closed, so those tests first
 * arm a ModalCloser, whose timer fires inside the dialog's own event loop, records what is on show
 * and then answers it. The record goes into a BoxView or SeenFileDialog owned by the test and is
 * compared once the helper has returned. Table-driven slots take their input and expected values
 * from the matching _data slot, where special values such as an empty title mark cases in which
 * nothing should appear.
 */
#include "core_helper/qthelper.h"

#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QFileDialog>
#include <QHeaderView>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QStandardItemModel>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTimer>

#include <functional>

namespace {

// Runs act on the next modal widget once it is shown; act must close it.
class ModalCloser
{
public:
    // Must be constructed before the blocking call, because the timer can only fire once that call
    // runs an event loop. The lambda captures this, so the object has to stay where it is and
    // outlive the call.
    explicit ModalCloser(std::function<void(QWidget *)> act)
    {
        QObject::connect(&timer, &QTimer::timeout, [this, act] {
            if (QWidget *modal = QApplication::activeModalWidget()) {
                // Stopped before act runs: act may itself process events, and a second tick would
                // then handle the same widget again. It also means one closer deals with one modal
                // widget; another one opened later would stay open and block the test.
                timer.stop();
                seen = true;
                act(modal);
            }
        });
        timer.start(10);
    }
    // Stays false if the call under test never opened a modal widget, which is how tests tell "no
    // box" from "box answered".
    bool seen = false;

private:
    QTimer timer;
};

// What a message box showed, copied out because the box may no longer exist when the test makes
// its comparisons. The -1 in icon matches no QMessageBox icon, so an untouched record cannot pass
// for a real one.
struct BoxView
{
    QString title;
    QString text;
    int icon = -1;
    QStringList buttons;
    bool parentless = false;
};

// Records the message box and clicks the button with the given standard code.
std::function<void(QWidget *)> answerBox(BoxView &view, int answer)
{
    // view is held by reference, so it must outlive the ModalCloser that owns this function; the
    // tests declare it first for that reason.
    return [&view, answer](QWidget *modal) {
        auto *box = qobject_cast<QMessageBox *>(modal);
        if (!box) {
            // Some other modal widget is closed so that the blocked call can return. view keeps
            // its defaults, and the comparisons in the test then fail instead of the run hanging.
            modal->close();
            return;
        }
        // Everything is read before the click, since the click ends the dialog and the blocked
        // helper may go on to destroy it.
        view.title = box->windowTitle();
        view.text = box->text();
        view.icon = box->icon();
        view.parentless = box->parentWidget() == nullptr;
        for (QAbstractButton *button : box->buttons()) {
            view.buttons << button->text();
        }
        QAbstractButton *button = box->button(QMessageBox::StandardButton(answer));
        if (button) {
            button->click();
        } else {
            // The box has no button with the requested code, so it is dismissed another way;
            // otherwise the call under test would never return.
            box->reject();
        }
    };
}

} // namespace

// What a file dialog showed while it was open.
struct SeenFileDialog
{
    // Plain values rather than a pointer to the dialog, so the checks can run after the helper has
    // disposed of it. The -1 defaults lie outside the Qt enums stored in those fields.
    QString title, accept, reject, lookIn, fileName, fileType, directory, typed;
    QStringList filters;
    bool nonNative = false, dirsOnly = false, readOnly = false, onTop = false;
    int fileMode = -1, acceptMode = -1, modality = -1;
    QSize minimum, maximum;

    static SeenFileDialog of(const QFileDialog *d)
    {
        SeenFileDialog seen;
        seen.title = d->windowTitle();
        seen.accept = d->labelText(QFileDialog::Accept);
        seen.reject = d->labelText(QFileDialog::Reject);
        seen.lookIn = d->labelText(QFileDialog::LookIn);
        seen.fileName = d->labelText(QFileDialog::FileName);
        seen.fileType = d->labelText(QFileDialog::FileType);
        seen.directory = d->directory().absolutePath();
        seen.filters = d->nameFilters();
        // "fileNameEdit" is the object name of the name editor in Qt's own widget-based dialog. A
        // native dialog has no such child, and typed is then left empty.
        const auto *edit = d->findChild<QLineEdit *>("fileNameEdit");
        seen.typed = edit ? edit->text() : QString();
        seen.nonNative = d->testOption(QFileDialog::DontUseNativeDialog);
        seen.dirsOnly = d->testOption(QFileDialog::ShowDirsOnly);
        seen.readOnly = d->testOption(QFileDialog::ReadOnly);
        seen.onTop = d->windowFlags().testFlag(Qt::WindowStaysOnTopHint);
        seen.fileMode = d->fileMode();
        seen.acceptMode = d->acceptMode();
        seen.modality = d->windowModality();
        // Equal minimum and maximum sizes are how a fixed-size dialog shows itself; the pickers
        // test relies on this pair.
        seen.minimum = d->minimumSize();
        seen.maximum = d->maximumSize();
        return seen;
    }
};

class tst_QtHelperDialogs : public QObject
{
    Q_OBJECT

private:
    // Shared by the tests and removed with the object. Entries made by one test stay for the later
    // ones, for example present.csv and the sub.d directory.
    QTemporaryDir dir;

private slots:
    // QTest runs this before the other slots and skips them if it fails, so they can use dir
    // without checking it again.
    void initTestCase() { QVERIFY(dir.isValid()); }

    // Each row gives a helper to call, the button to press, and the box and return value expected.
    // The message<n> rows show the mapping: 0 gives the info box, 1 the error box, 2 the question,
    // and any other tested number gives no box and 0.
    void messageBoxes_data()
    {
        QTest::addColumn<QString>("call"); // info, error, question, message<n>
        QTest::addColumn<int>("answer");
        QTest::addColumn<QString>("title"); // empty: no box at all
        QTest::addColumn<int>("icon");
        QTest::addColumn<QStringList>("buttons");
        QTest::addColumn<int>("result");
        const QStringList ok {"确 定"};
        const QStringList yesNo {"确 定", "取 消"};
        const int yes = QMessageBox::Yes;
        const int no = QMessageBox::No;
        QTest::newRow("info") << "info" << yes << "提示" << int(QMessageBox::Information) << ok
                              << 0;
        QTest::newRow("error") << "error" << yes << "错误" << int(QMessageBox::Critical) << ok << 0;
        // The results are written as numbers, not as the yes and no constants, so the row pins the
        // integer that callers receive: 0x4000 for Yes and 0x10000 for No.
        QTest::newRow("question, yes")
            << "question" << yes << "询问" << int(QMessageBox::Question) << yesNo << 0x4000;
        QTest::newRow("question, no")
            << "question" << no << "询问" << int(QMessageBox::Question) << yesNo << 0x10000;
        QTest::newRow("message 0")
            << "message0" << yes << "提示" << int(QMessageBox::Information) << ok << 0;
        QTest::newRow("message 1")
            << "message1" << yes << "错误" << int(QMessageBox::Critical) << ok << 0;
        QTest::newRow("message 2, no")
            << "message2" << no << "询问" << int(QMessageBox::Question) << yesNo << 0x10000;
        QTest::newRow("message 2, yes")
            << "message2" << yes << "询问" << int(QMessageBox::Question) << yesNo << 0x4000;
        QTest::newRow("message 3") << "message3" << yes << QString() << -1 << QStringList() << 0;
        QTest::newRow("message -1") << "message-1" << yes << QString() << -1 << QStringList() << 0;
    }
    void messageBoxes()
    {
        QFETCH(QString, call);
        QFETCH(int, answer);
        QFETCH(QString, title);
        QFETCH(int, icon);
        QFETCH(QStringList, buttons);
        QFETCH(int, result);
        // The trailing line break is there on purpose: the box must show the text exactly as
        // passed, without trimming.
        const QString text = QStringLiteral("参数写入成功\r\n");
        BoxView view;
        ModalCloser closer(answerBox(view, answer));

        // No row expects -1, so a branch that forgot to set the result would be noticed.
        int returned = -1;
        if (call == QLatin1String("info")) {
            QtHelper::showInfo(text);
            // Nothing is taken from this call; 0 is filled in so that the one comparison below
            // serves every kind of call.
            returned = 0;
        } else if (call == QLatin1String("error")) {
            QtHelper::showError(text);
            returned = 0;
        } else if (call == QLatin1String("question")) {
            returned = QtHelper::askQuestion(text);
        } else {
            // mid(7) drops the word "message" and leaves the number, so "message2" gives 2 and
            // "message-1" gives -1.
            returned = QtHelper::showMessage(text, call.mid(7).toInt());
        }

        QCOMPARE(returned, result);
        // Checks both directions: a box must appear when a title is expected and must not appear
        // when the title is empty.
        QCOMPARE(closer.seen, !title.isEmpty());
        if (title.isEmpty()) {
            return;
        }
        QCOMPARE(view.title, title);
        QCOMPARE(view.text, text);
        QCOMPARE(view.icon, icon);
        QVERIFY(view.parentless);
        // Both lists are sorted because the order of the buttons is not part of what is tested,
        // only their labels.
        view.buttons.sort();
        buttons.sort();
        QCOMPARE(view.buttons, buttons);
    }

    void offerToOpenFile()
    {
        {
            // The inner scope ends this closer before the next one starts. Its timer would
            // otherwise still be polling and could close the second box before it was recorded.
            ModalCloser closer([](QWidget *modal) { modal->close(); });
            QtHelper::offerToOpenFile(dir.filePath("absent.csv"), "导出");
            QVERIFY(!closer.seen);
        }
        // An empty file is enough, as the two halves of the test differ only in whether the path
        // exists.
        QFile file(dir.filePath("present.csv"));
        QVERIFY(file.open(QFile::WriteOnly));
        file.close();
        BoxView view;
        ModalCloser closer(answerBox(view, QMessageBox::No));
        QtHelper::offerToOpenFile(file.fileName(), "导出");
        QVERIFY(closer.seen);
        QCOMPARE(view.title, QStringLiteral("询问"));
        // The second argument is the start of the sentence: "导出" is followed by the fixed text
        // about success and opening.
        QCOMPARE(view.text, QStringLiteral("导出成功, 确定现在就打开吗?"));
    }

    // The rule pinned here: a typed name without a dot gets the extension of the first pattern in
    // the selected filter, unless that pattern is *.* or has no extension. With filter 2,
    // "picture" becomes "picture.png", never ".jpg".
    void runFileDialogSuffix_data()
    {
        QTest::addColumn<QString>("subdirectory");
        QTest::addColumn<QStringList>("filters");
        QTest::addColumn<int>("selectedFilter");
        QTest::addColumn<QString>("typed"); // empty: the dialog is cancelled
        QTest::addColumn<QString>("expected"); // relative to the directory
        // Rows refer to these by position, so inserting or reordering a filter changes the meaning
        // of the selectedFilter numbers below.
        const QStringList filters {"文本文件 (*.txt)", "所有文件 (*.*)", "图片 (*.png *.jpg)",
                                   "构建文件 (Makefile)", "*.log"};
        QTest::newRow("*.txt appended") << "" << filters << 0 << "report"
                                        << "report.txt";
        QTest::newRow("*.* adds nothing") << "" << filters << 1 << "report"
                                          << "report";
        QTest::newRow("first of several patterns") << "" << filters << 2 << "picture"
                                                   << "picture.png";
        QTest::newRow("name with a dot kept") << "" << filters << 0 << "report.csv"
                                              << "report.csv";
        QTest::newRow("filter without a pattern") << "" << filters << 3 << "Makefile"
                                                  << "Makefile";
        QTest::newRow("bare pattern") << "" << filters << 4 << "trace"
                                      << "trace.log";
        // Only the file name may be searched for a dot. Looking at the whole path would find the
        // one in "sub.d" and leave "report" without its ".txt".
        QTest::newRow("dot in the directory only") << "sub.d" << filters << 0 << "report"
                                                   << "report.txt";
        QTest::newRow("cancelled") << "" << filters << 0 << ""
                                   << "";
    }
    void runFileDialogSuffix()
    {
        QFETCH(QString, subdirectory);
        QFETCH(QStringList, filters);
        QFETCH(int, selectedFilter);
        QFETCH(QString, typed);
        QFETCH(QString, expected);
        QDir(dir.path()).mkpath(subdirectory.isEmpty() ? "." : subdirectory);
        const QString directory
            = QDir(dir.path()).filePath(subdirectory.isEmpty() ? "." : subdirectory);

        QFileDialog dialog;
        // The widget-based dialog is needed because the closer looks up its name editor as a child
        // widget, which a native dialog does not offer.
        dialog.setOption(QFileDialog::DontUseNativeDialog);
        dialog.setDirectory(directory);
        dialog.setNameFilters(filters);
        dialog.selectNameFilter(filters.at(selectedFilter));
        ModalCloser closer([typed](QWidget *modal) {
            auto *fileDialog = qobject_cast<QFileDialog *>(modal);
            // An empty typed value stands for the user cancelling, so the dialog is closed without
            // a name.
            if (!fileDialog || typed.isEmpty()) {
                modal->close();
                return;
            }
            // What a user types; selectFile() leaves a focused name editor alone.
            auto *edit = fileDialog->findChild<QLineEdit *>("fileNameEdit");
            if (!edit) {
                modal->close();
                return;
            }
            edit->setText(typed);
            // accept() is protected in QFileDialog but public and virtual in QDialog, so the call
            // goes through the base class and still reaches the override.
            static_cast<QDialog *>(fileDialog)->accept(); // runs QFileDialog::accept
        });

        const QString result = QtHelper::runFileDialog(&dialog);
        QVERIFY(closer.seen);
        // cleanPath() removes the "." that an empty subdirectory puts into the path, so
        // "/tmp/x/./report.txt" is compared as "/tmp/x/report.txt".
        QCOMPARE(result,
                 expected.isEmpty() ? QString()
                                    : QDir::cleanPath(QDir(directory).absoluteFilePath(expected)));
    }

    // A size of 0 by 0 asks for no fixed size; the other rows expect the dialog to be locked to
    // exactly the given size.
    void pickers_data()
    {
        QTest::addColumn<QString>("picker");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("acceptLabel");
        QTest::addColumn<QSize>("size");
        QTest::newRow("open") << "open"
                              << "打开文件"
                              << "选择(&S)" << QSize(0, 0);
        QTest::newRow("open, fixed size") << "open"
                                          << "打开文件"
                                          << "选择(&S)" << QSize(700, 500);
        QTest::newRow("save") << "save"
                              << "保存文件"
                              << "保存(&S)" << QSize(0, 0);
        QTest::newRow("directory") << "directory"
                                   << "选择目录"
                                   << "选择(&S)" << QSize(640, 480);
    }
    void pickers()
    {
        QFETCH(QString, picker);
        QFETCH(QString, title);
        QFETCH(QString, acceptLabel);
        QFETCH(QSize, size);
        SeenFileDialog seen;
        ModalCloser closer([&seen](QWidget *modal) {
            auto *d = qobject_cast<QFileDialog *>(modal);
            if (!d) {
                modal->close();
                return;
            }
            // Taken before reject(), while the dialog still exists and is set up as the user would
            // see it.
            seen = SeenFileDialog::of(d);
            d->reject();
        });

        // A starting value that differs from the expected empty string, so the check proves that
        // the picker returned empty after the rejection.
        QString result = QStringLiteral("unset");
        const QString filter = QStringLiteral("文本文件 (*.txt)");
        if (picker == QLatin1String("open")) {
            result = QtHelper::pickOpenFile(filter, dir.path(), "preset", false, size.width(),
                                            size.height());
        } else if (picker == QLatin1String("save")) {
            result = QtHelper::pickSaveFile(filter, dir.path(), "preset", false, size.width(),
                                            size.height());
        } else {
            result = QtHelper::pickDirectory(dir.path(), false, size.width(), size.height());
        }

        QVERIFY(closer.seen);
        QCOMPARE(result, QString());
        QCOMPARE(seen.title, title);
        QCOMPARE(seen.accept, acceptLabel);
        QCOMPARE(seen.reject, QStringLiteral("取消(&C)"));
        QCOMPARE(seen.lookIn, QStringLiteral("查看"));
        QCOMPARE(seen.fileName, QStringLiteral("名称"));
        QCOMPARE(seen.fileType, QStringLiteral("类型"));
        QCOMPARE(seen.directory, QDir(dir.path()).absolutePath());
        QVERIFY(seen.nonNative);
        // QSize::isEmpty() is true when either side is zero or less. Without a fixed size the
        // limits must differ, which shows the dialog can still be resized.
        if (size.isEmpty()) {
            QVERIFY(seen.minimum != seen.maximum);
        } else {
            QCOMPARE(seen.minimum, size);
            QCOMPARE(seen.maximum, size);
        }
        const bool isDirectory = picker == QLatin1String("directory");
        QCOMPARE(seen.dirsOnly, isDirectory);
        QCOMPARE(seen.readOnly, isDirectory);
        // Opening also expects AnyFile, not ExistingFile, so a name that is not on disk can be
        // accepted; pickOpenFileAccepted depends on that.
        QCOMPARE(seen.fileMode, int(isDirectory ? QFileDialog::Directory : QFileDialog::AnyFile));
        if (!isDirectory) {
            QCOMPARE(seen.filters, QStringList {filter});
            QCOMPARE(seen.typed, QStringLiteral("preset"));
        }
        const bool isSave = picker == QLatin1String("save");
        QCOMPARE(seen.acceptMode, int(isSave ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen));
        // Saving is the odd one out: it is modal to its window and stays on top, while the other
        // two block the whole application and do not.
        QCOMPARE(seen.modality, int(isSave ? Qt::WindowModal : Qt::ApplicationModal));
        QCOMPARE(seen.onTop, isSave);
    }

    // Accepts the dialog with its preset name untouched. "notes" comes back as "notes.txt", so the
    // suffix rule applies to this picker too, and the file need not exist.
    void pickOpenFileAccepted()
    {
        ModalCloser closer([](QWidget *modal) {
            auto *d = qobject_cast<QFileDialog *>(modal);
            if (d) {
                static_cast<QDialog *>(d)->accept();
            } else {
                modal->close();
            }
        });
        const QString result = QtHelper::pickOpenFile("文本文件 (*.txt)", dir.path(), "notes");
        QVERIFY(closer.seen);
        QCOMPARE(result, QDir(dir.path()).absoluteFilePath("notes.txt"));
    }

    // count is the caller's own line counter and is separate from the document, which starts with
    // two lines in every row. That is why a row can begin with a count of 9 and still end with one
    // block.
    void appendMessage_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("maxLines");
        QTest::addColumn<bool>("clear");
        QTest::addColumn<bool>("pause");
        QTest::addColumn<QString>("label"); // "-": no line is written
        QTest::addColumn<QString>("body");
        QTest::addColumn<QString>("color");
        QTest::addColumn<int>("countAfter");
        QTest::addColumn<int>("linesAfter"); // blocks of the document; two lines are there before
        QTest::newRow("send") << 0 << "FE EF 03" << 2 << 5 << false << false << "发送"
                              << "FE EF 03"
                              << "#3ba372" << 3 << 3;
        QTest::newRow("receive") << 1 << "ok" << 2 << 5 << false << false << "接收"
                                 << "ok"
                                 << "#ee6668" << 3 << 3;
        QTest::newRow("parse") << 2 << "x" << 2 << 5 << false << false << "解析"
                               << "x"
                               << "#9861b4" << 3 << 3;
        QTest::newRow("error") << 3 << "x" << 2 << 5 << false << false << "错误"
                               << "x"
                               << "#fa8359" << 3 << 3;
        QTest::newRow("hint") << 4 << "x" << 2 << 5 << false << false << "提示"
                              << "x"
                              << "#22a3a9" << 3 << 3;
        // Carriage returns and line feeds are dropped without a space in their place, so each
        // message stays one block: "a\r\nb\nc\r" becomes "abc".
        QTest::newRow("line breaks removed")
            << 4 << "a\r\nb\nc\r" << 2 << 5 << false << false << "提示"
            << "abc"
            << "#22a3a9" << 3 << 3;
        // The limit is reached when count equals maxLines: with 5 and 5 the document is emptied,
        // then the new line is written, leaving a count of 1 and one block.
        QTest::newRow("at the limit: emptied first")
            << 3 << "new" << 5 << 5 << false << false << "错误"
            << "new"
            << "#fa8359" << 1 << 1;
        QTest::newRow("past the limit") << 0 << "new" << 9 << 5 << false << false << "发送"
                                        << "new"
                                        << "#3ba372" << 1 << 1;
        // 4 is still below 5, so nothing is emptied: the count becomes 5 and the two starting
        // lines grow to three.
        QTest::newRow("one below the limit") << 0 << "new" << 4 << 5 << false << false << "发送"
                                             << "new"
                                             << "#3ba372" << 5 << 3;
        // An unlisted type still writes its line, with an empty label and in whatever colour was
        // set before, here the #123456 chosen by the test.
        QTest::newRow("unknown type: no label, colour kept")
            << 7 << "odd" << 2 << 5 << false << false << ""
            << "odd"
            << "#123456" << 3 << 3;
        QTest::newRow("negative type") << -1 << "odd" << 2 << 5 << false << false << ""
                                       << "odd"
                                       << "#123456" << 3 << 3;
        // A cleared QTextDocument still holds one empty block, hence one line after clearing
        // although the count is 0.
        QTest::newRow("clear") << 0 << "x" << 2 << 5 << true << false << "-"
                               << ""
                               << "#123456" << 0 << 1;
        QTest::newRow("clear wins over pause") << 0 << "x" << 2 << 5 << true << true << "-"
                                               << ""
                                               << "#123456" << 0 << 1;
        // Pausing drops the message altogether: no text, no change of colour, and the count stays
        // at 2.
        QTest::newRow("pause") << 0 << "x" << 2 << 5 << false << true << "-"
                               << ""
                               << "#123456" << 2 << 2;
    }
    void appendMessage()
    {
        QFETCH(int, type);
        QFETCH(QString, text);
        QFETCH(int, count);
        QFETCH(int, maxLines);
        QFETCH(bool, clear);
        QFETCH(bool, pause);
        QFETCH(QString, label);
        QFETCH(QString, body);
        QFETCH(QString, color);
        QFETCH(int, countAfter);
        QFETCH(int, linesAfter);

        QTextBrowser browser;
        browser.append("one");
        browser.append("two");
        // A colour that no message type uses, so a changed colour can be told from one left alone.
        browser.setTextColor(QColor("#123456"));

        const QString line
            = QtHelper::appendMessage(&browser, type, text, maxLines, count, clear, pause);

        // appendMessage() updates the counter in place. QFETCH made count a local copy, so the
        // data row itself is not altered.
        QCOMPARE(count, countAfter);
        QCOMPARE(browser.document()->blockCount(), linesAfter);
        QCOMPARE(browser.textColor().name(), color);
        // "-" means that nothing was written, whereas an empty label means a line written without
        // one; the two must not be merged.
        if (label == QLatin1String("-")) {
            QCOMPARE(line, QString());
            QVERIFY(!browser.toPlainText().contains("时间"));
            return;
        }
        // The clock time cannot be predicted, so only its shape is matched, as in "时间[12:34:56
        // 789] 发送: FE EF 03". Label and body are escaped so that their characters are taken
        // literally.
        const QRegularExpression form(
            QStringLiteral("^时间\\[\\d\\d:\\d\\d:\\d\\d \\d{3}\\] %1: %2$")
                .arg(QRegularExpression::escape(label), QRegularExpression::escape(body)));
        QVERIFY2(form.match(line).hasMatch(), qPrintable(line));
        // The returned string and the last line in the browser must be the same text.
        QCOMPARE(browser.document()->lastBlock().text(), line);
    }

    void setupTableView_data()
    {
        QTest::addColumn<int>("rowHeight");
        QTest::addColumn<bool>("rowHeader");
        QTest::addColumn<bool>("editable");
        QTest::addColumn<bool>("stretchLast");
        QTest::newRow("read-only") << 25 << false << false << true;
        QTest::newRow("editable with row header") << 32 << true << true << false;
    }
    void setupTableView()
    {
        QFETCH(int, rowHeight);
        QFETCH(bool, rowHeader);
        QFETCH(bool, editable);
        QFETCH(bool, stretchLast);
        QTableView view;
        // Both are switched on beforehand, so the checks below pass only if setupTableView()
        // really turned them off.
        view.setWordWrap(true);
        view.setAlternatingRowColors(true);
        QStandardItemModel model(3, 2);
        view.setModel(&model);
        QtHelper::setupTableView(&view, rowHeight, rowHeader, editable, stretchLast);
        // The view has to be shown first: isVisible() on a header is false while its parent is
        // hidden, and the header height is settled by layout.
        view.show();

        // This is a dynamic property that happens to be called "model"; it is unrelated to the
        // item model returned by model().
        QCOMPARE(view.property("model"), QVariant(true));
        QVERIFY(!view.wordWrap());
        QCOMPARE(view.textElideMode(), Qt::ElideNone);
        QVERIFY(!view.alternatingRowColors());
        QCOMPARE(view.verticalHeader()->isVisible(), rowHeader);
        const QHeaderView *header = view.horizontalHeader();
        QVERIFY(!header->highlightSections());
        QCOMPARE(header->stretchLastSection(), stretchLast);
        QCOMPARE(header->minimumSectionSize(), 0);
        QCOMPARE(header->height(), rowHeight);
        QVERIFY(!header->sectionsClickable());
        QCOMPARE(view.rowHeight(1), rowHeight);
        QCOMPARE(view.selectionBehavior(), QAbstractItemView::SelectRows);
        QCOMPARE(view.selectionMode(), QAbstractItemView::SingleSelection);
        // Compared as integers; 0 means that no user action starts editing.
        QCOMPARE(int(view.editTriggers()),
                 editable
                     ? int(QAbstractItemView::CurrentChanged | QAbstractItemView::DoubleClicked)
                     : 0);
    }

    void fillAddressBox_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("loopback");
        QTest::addColumn<bool>("editable");
        // The rows depend on the machine running the test. Without any local IPv4 address the last
        // two are left out, because first() and last() need a non-empty list.
        const QStringList local = QtHelper::localIPv4Addresses();
        QTest::newRow("loopback selected") << "127.0.0.1" << true << false;
        QTest::newRow("absent address replaces the first") << "10.250.1.2" << true << true;
        if (!local.isEmpty()) {
            QTest::newRow("local address") << local.last() << true << true;
            QTest::newRow("local address, no loopback") << local.first() << false << false;
        }
    }
    void fillAddressBox()
    {
        QFETCH(QString, address);
        QFETCH(bool, loopback);
        QFETCH(bool, editable);
        QStringList expected;
        if (loopback) {
            expected << "127.0.0.1";
        }
        expected << QtHelper::localIPv4Addresses();
        if (!expected.contains(address)) {
            expected[0] = address;
        }
        QComboBox box;
        box.setEditable(editable);
        QtHelper::fillAddressBox(&box, address, loopback);
        QStringList items;
        for (int i = 0; i < box.count(); ++i) {
            items << box.itemText(i);
        }
        QCOMPARE(items, expected);
        QCOMPARE(box.currentIndex(), expected.indexOf(address));
        QCOMPARE(box.currentText(), address);
    }

    // Checks the dotted form, not the range of each number, and passes with an empty list. The
    // second call must give the same addresses in the same order.
    void localAddresses()
    {
        const QStringList addresses = QtHelper::localIPv4Addresses();
        const QRegularExpression ipv4(QStringLiteral("^\\d{1,3}(\\.\\d{1,3}){3}$"));
        for (const QString &address : addresses) {
            QVERIFY2(ipv4.match(address).hasMatch(), qPrintable(address));
            QVERIFY(address != QLatin1String("127.0.0.1"));
        }
        QCOMPARE(QtHelper::localIPv4Addresses(), addresses);
    }

    void screenHelpers()
    {
        QCursor::setPos(-30000, -30000); // on no screen: the first one counts
        const QRect area = QGuiApplication::screens().at(0)->availableGeometry();
        QCOMPARE(QtHelper::screenSize(), area.size());
        QCOMPARE(QtHelper::screenWidth(), area.width());
        QCOMPARE(QtHelper::screenHeight(), area.height());
        // The scale is the horizontal logical DPI relative to 96, so 120 DPI gives 1.25. The cast
        // matches the float returned by the helper, as QCOMPARE needs equal types.
        QCOMPARE(QtHelper::screenScale(),
                 float(QGuiApplication::screens().at(0)->logicalDotsPerInchX() / 96.0));
        QCOMPARE(QtHelper::screenScale(0), QtHelper::screenScale());

        // The odd width pins the rounding: 101 / 2 is 50 in integer arithmetic. For an area of
        // 1920 by 1040 at the origin, the corner lands at 960 - 50 = 910 and 520 - 30 = 490. The
        // rectangle is moved in place and keeps its size.
        QRect rect(5, 5, 101, 60);
        QCOMPARE(QtHelper::centerRectOnScreen(rect, true), area);
        QCOMPARE(rect.size(), QSize(101, 60));
        QCOMPARE(rect.topLeft(),
                 area.topLeft() + QPoint(area.width() / 2 - 50, area.height() / 2 - 30));
    }

    // The window must leave at least 20 pixels of width and 50 of height free, or it is maximised.
    // In an area of 1920 by 1040, 1900 by 990 is still centred, while 1901 by 990 or 1900 by 991
    // is not.
    void showCenteredOrMaximized_data()
    {
        QTest::addColumn<int>("narrower"); // than the available area
        QTest::addColumn<int>("lower");
        QTest::addColumn<bool>("maximized");
        QTest::newRow("roomy") << 300 << 200 << false;
        QTest::newRow("just enough room") << 20 << 50 << false;
        QTest::newRow("one pixel too wide") << 19 << 50 << true;
        QTest::newRow("one pixel too tall") << 20 << 49 << true;
        QTest::newRow("as big as the screen") << 0 << 0 << true;
    }
    void showCenteredOrMaximized()
    {
        QFETCH(int, narrower);
        QFETCH(int, lower);
        QFETCH(bool, maximized);
        // The helpers go by the screen under the cursor, and screenHelpers moved it off every
        // screen, so it is brought back first.
        QCursor::setPos(QGuiApplication::primaryScreen()->geometry().center());
        QWidget widget;
        widget.resize(QtHelper::screenWidth() - narrower, QtHelper::screenHeight() - lower);
        QtHelper::showCenteredOrMaximized(&widget);
        QVERIFY(widget.isVisible());
        QVERIFY(!widget.isMaximized()); // the maximising call is queued
        if (maximized) {
            // Retries while processing events until the state changes or a timeout is reached,
            // since the window system may need time after the queued call has run.
            QTRY_VERIFY(widget.isMaximized());
        } else {
            QCoreApplication::sendPostedEvents(); // runs a queued call if one was made
            QVERIFY(!widget.isMaximized());
            // The expected position comes from the helper's own functions, so this checks that
            // they agree with each other, not the arithmetic itself.
            QCOMPARE(
                widget.pos(),
                QtHelper::centeredTopLeft(widget.size(), QtHelper::cursorScreenRect(true, false)));
        }
    }
};

// Supplies main() with the QApplication that the widgets need. The moc file is included after it
// because a Q_OBJECT class defined in a source file needs its generated code in the same
// translation unit.
QTEST_MAIN(tst_QtHelperDialogs)
#include "tst_qthelper_dialogs.moc"
