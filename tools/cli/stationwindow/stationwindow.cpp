/*
 * Drives a station engine from a Qt window and shows each slot as a self-painted tile. start()
 * checks the profile and the report, connects the engine's signals and starts it; from then on the
 * engine leads, and its signals go by a board's place to a slot and by the slot to a tile. A
 * tile's state changes through present(), which decides how much is repainted and when. In scan
 * mode keystrokes build serial numbers, which are paired with held boards through two queues.
 * Closing has two stages: the first close lets active boards finish, the second stops them.
 */
#include "tools/cli/stationwindow/stationwindow.h"

#include "core_helper/stylesheet.h"
#include "record/stationchecks.h"
#include "tools/cli/station.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QGridLayout>
#include <QImage>
#include <QJsonArray>
#include <QKeyEvent>
#include <QLabel>
#include <QLocale>
#include <QPaintEvent>
#include <QPainter>
#include <QPushButton>
#include <QStaticText>
#include <QTextOption>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace Station {

namespace {

constexpr int VerdictPixels = 56;
constexpr int DetailPixels = 22;
constexpr int PlacePixels = 18;
constexpr int TileMargin = 10;
constexpr int CornerRadius = 6;
constexpr int StepPaintMs = 50;

QLabel *label(const char *name, int pixels, bool bold, QWidget *parent)
{
    auto *l = new QLabel(parent);
    l->setObjectName(QLatin1String(name));
    QFont f = l->font();
    f.setPixelSize(pixels);
    f.setBold(bold);
    l->setFont(f);
    l->setAlignment(Qt::AlignCenter);
    l->setWordWrap(true);
    return l;
}

QString stepText(Cli::BoardStep step)
{
    switch (step) {
    case Cli::BoardStep::ReadConfig:
        return QCoreApplication::translate("StationWindow", "读取");
    case Cli::BoardStep::Compare:
        return QCoreApplication::translate("StationWindow", "比较");
    case Cli::BoardStep::Write:
        return QCoreApplication::translate("StationWindow", "写入");
    case Cli::BoardStep::ReadBack:
        return QCoreApplication::translate("StationWindow", "回读");
    // These two steps share the word below the switch.
    case Cli::BoardStep::Status:
    case Cli::BoardStep::Verdict:
        break;
    }
    return QCoreApplication::translate("StationWindow", "检查");
}

QFont smallFont(const QFont &base)
{
    QFont f = base;
    f.setPixelSize(PlacePixels);
    return f;
}

// Lays the text out ahead of painting, for the given font; a painter set to another font would
// have to lay it out again. Plain text keeps markup in a serial number or a failure from being
// interpreted. Without a positive width the text stays unwrapped, and the caller centres it by its
// size.
QStaticText laidOut(const QString &text, const QFont &font, qreal width = -1)
{
    QStaticText t(text);
    t.setTextFormat(Qt::PlainText);
    t.setPerformanceHint(QStaticText::AggressiveCaching);
    if (width > 0) {
        t.setTextWidth(width);
        QTextOption option(Qt::AlignHCenter);
        option.setWrapMode(QTextOption::WordWrap);
        t.setTextOption(option);
    }
    t.prepare(QTransform(), font);
    return t;
}

// The big line says one of a few words; each is laid out once for every tile.
const QStaticText &stateLine(const QString &text, const QFont &font)
{
    // The text alone is the key, so callers must pass the same font each time: with another one,
    // the line would be centred by the first font's size.
    static QHash<QString, QStaticText> laid;
    auto it = laid.find(text);
    if (it == laid.end())
        it = laid.insert(text, laidOut(text, font));
    return *it;
}

// A circle of the tile's colour on the window's, its quarters the tile's four corners: drawn
// once per colour, as rasterising the rounding for every repaint cost more than the fill.
const QImage &corners(const QColor &look, const QColor &window)
{
    static QHash<QPair<QRgb, QRgb>, QImage> drawn;
    // The window's colour is in the key too, since it fills the image outside the circle and the
    // antialiased edge blends into it.
    const QPair<QRgb, QRgb> key(look.rgb(), window.rgb());
    auto it = drawn.find(key);
    if (it == drawn.end()) {
        // With a radius of 6 the image is 12 by 12, and each quarter of 6 by 6 serves one corner.
        QImage image(2 * CornerRadius, 2 * CornerRadius, QImage::Format_RGB32);
        image.fill(window);
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(look);
        p.drawEllipse(image.rect());
        p.end();
        it = drawn.insert(key, image);
    }
    return *it;
}

} // namespace

// Reads the words left to right and returns at the first error. The profile is the one word that
// is no option, and it may stand before, between or after the options. Help does not end the loop,
// so a later word can still set an error beside it.
Cli::OwnParse<WindowArgs> parseWindowArguments(const QStringList &words)
{
    Cli::OwnParse<WindowArgs> r;
    for (int i = 0; i < words.size(); ++i) {
        const QString &w = words[i];
        // Steps i onto the value, so that the loop goes on behind it. The next word is taken as it
        // stands, even one that begins with a dash; only the end of the list is an error.
        const auto value = [&](QString *into) {
            if (i + 1 >= words.size()) {
                r.error = QStringLiteral("%1 needs a value").arg(w);
                return false;
            }
            *into = words[++i];
            return true;
        };
        if (w == QLatin1String("--help") || w == QLatin1String("-h")) {
            r.help = true;
        } else if (w == QLatin1String("--report")) {
            if (!value(&r.args.station.report))
                return r;
        } else if (w == QLatin1String("--port")) {
            QString path;
            if (!value(&path))
                return r;
            if (r.args.station.ports.contains(path)) {
                r.error = QStringLiteral("--port %1 is given twice").arg(path);
                return r;
            }
            // The order given is kept, as tileFor() passes this list on when it sorts the tiles.
            r.args.station.ports << path;
        } else if (w == QLatin1String("--operator")) {
            if (!value(&r.args.station.operatorName))
                return r;
            // An empty answer means that the name is accepted. Nothing is lost by overwriting
            // r.error, since an earlier error has already returned.
            r.error = Cli::operatorOption(r.args.station.operatorName);
            if (!r.error.isEmpty())
                return r;
        } else if (w == QLatin1String("--language")) {
            if (!value(&r.args.language))
                return r;
            if (r.args.language != QLatin1String("zh") && r.args.language != QLatin1String("en")) {
                r.error = QStringLiteral("--language is zh or en, not %1").arg(r.args.language);
                return r;
            }
        } else if (w == QLatin1String("--fullscreen")) {
            r.args.fullscreen = true;
        } else if (w == QLatin1String("--scan")) {
            // A lone dash is too short for the next test and so counts as a profile.
            r.args.scan = true;
        } else if (w.startsWith(QLatin1Char('-')) && w.size() > 1) {
            r.error = QStringLiteral("unknown option %1").arg(w);
            return r;
        } else if (r.args.station.profile.isEmpty()) {
            r.args.station.profile = w;
        } else {
            r.error = QStringLiteral("one profile only: %1").arg(w);
            return r;
        }
    }
    // Checked after the loop, as the profile may be the last word; a request for help needs none.
    if (!r.help && r.args.station.profile.isEmpty())
        r.error = QStringLiteral("a profile is needed");
    return r;
}

QString windowUsage()
{
    return QStringLiteral(
        "usage: tessamo-station PROFILE [--report FILE] [--port PATH]... [--fullscreen] [--scan]\n"
        "                       [--language zh|en] [--operator NAME]\n"
        "Shows one tile per slot of a station: every board that appears is read, written with\n"
        "the profile's golden configuration, read back, checked and recorded, as tessamo-cli\n"
        "station does.\n"
        "  --report FILE    append one JSON line per board (fsynced)\n"
        "  --port PATH      a slot at PATH (repeatable); without it, boards by their USB ids\n"
        "  --fullscreen     fill the screen\n"
        "  --scan           each board waits for a scanned serial number (Enter ends a scan,\n"
        "                   Escape cancels it)\n"
        "  --language L     zh (the default) or en; an English locale chooses en\n"
        "  --operator NAME  name NAME in each line of the report\n");
}

void applyLook()
{
    StyleSheet::load(QStringLiteral(":/qss/blacksoft.css"));
}

QString chooseLanguage(const QString &asked, const QStringList &uiLanguages)
{
    if (!asked.isEmpty())
        return asked;
    // An empty list gives an empty name, which QLocale takes as the C locale, so the answer is
    // Chinese. A first language of en-GB gives "en", and de-DE gives "zh" even when English comes
    // second.
    const QString first = uiLanguages.value(0);
    return QLocale(first).language() == QLocale::English ? QStringLiteral("en")
                                                         : QStringLiteral("zh");
}

// A tile belongs to its slot for good: the place line is laid out once here, while later boards in
// the slot replace only m_board and the identity.
StationTile::StationTile(const Cli::FoundBoard &board, QWidget *parent)
    : QWidget(parent), m_board(board)
{
    setObjectName(QStringLiteral("tile"));
    // Qt no longer clears the background, so paintEvent() has to cover each pixel it is asked for.
    setAttribute(Qt::WA_OpaquePaintEvent);
    // A step is painted a moment after it starts: a board's steps follow each other within
    // milliseconds, too fast to read, and painting each would cost more than the run.
    m_stepPaint.setSingleShot(true);
    m_stepPaint.setInterval(StepPaintMs);
    connect(&m_stepPaint, &QTimer::timeout, this, [this] { update(stateRect()); });
    m_retest = new QPushButton(QCoreApplication::translate("StationWindow", "重测"), this);
    m_retest->setObjectName(QStringLiteral("retest"));
    // The button must not take the keyboard focus: scanned characters have to reach the window,
    // and a space or Enter among them must not press it.
    m_retest->setFocusPolicy(Qt::NoFocus);
    m_retest->setFont(detailFont(m_retest->font()));
    m_retest->hide();
    connect(m_retest, &QPushButton::clicked, this, &StationTile::retestAsked);
    m_place = board.usbPath.isEmpty()
        ? board.slot
        : QCoreApplication::translate("StationWindow", "USB %1").arg(board.usbPath);
    m_placeText = laidOut(m_place, smallFont(font()));
}

QFont StationTile::stateFont(const QFont &base)
{
    QFont f = base;
    f.setPixelSize(VerdictPixels);
    f.setBold(true);
    return f;
}

QFont StationTile::detailFont(const QFont &base)
{
    QFont f = base;
    f.setPixelSize(DetailPixels);
    return f;
}

QRect StationTile::inner() const
{
    return rect().adjusted(TileMargin, TileMargin, -TileMargin, -TileMargin);
}

int StationTile::lineHeight() const
{
    return QFontMetrics(smallFont(font())).height();
}

// From the top: the place, the identity, the big line, the failure line in what is left,
// and the retest button's room at the bottom, kept when hidden so that nothing moves.
QRect StationTile::stateRect() const
{
    // The place and the identity take one small line each, hence the two line heights above the
    // big line.
    const QRect r = inner();
    return QRect(r.left(), r.top() + 2 * lineHeight(), r.width(),
                 QFontMetrics(stateFont(font())).height());
}

QRect StationTile::detailRect() const
{
    const QRect r = inner();
    const int top = stateRect().bottom() + 1;
    // In a tile 300 high, inner() spans 10 to 289. With small lines of 24, a big line of 70 and a
    // button of 40, the big line covers 58 to 127, and the failure text 128 to 239, that is 112
    // pixels. In a tile too low for all this the height stops at 0 instead of going negative.
    const int bottom = r.bottom() - m_retest->sizeHint().height() - TileMargin;
    return QRect(r.left(), top, r.width(), std::max(0, bottom - top + 1));
}

QSize StationTile::sizeHint() const
{
    // Room for two lines of failure text. The three margins are the one at the top, the one at the
    // bottom and the one between the failure text and the button.
    return QSize(320,
                 2 * lineHeight() + QFontMetrics(stateFont(font())).height()
                     + 2 * QFontMetrics(detailFont(font())).height() + m_retest->sizeHint().height()
                     + 3 * TileMargin);
}

void StationTile::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    const QSize button = m_retest->sizeHint();
    const QRect r = inner();
    // QRect::bottom() is the last row inside, hence the + 1: with a bottom of 289 and a height of
    // 40 the button covers 250 to 289, flush with the inner edge.
    m_retest->setGeometry(r.center().x() - button.width() / 2, r.bottom() - button.height() + 1,
                          button.width(), button.height());
}

// Fills only the area asked for and then draws the parts that touch it, so a step's repaint of
// stateRect() leaves the other lines alone. The state alone sets the colour; Busy and Closing
// share one and differ in the detail line.
void StationTile::paintEvent(QPaintEvent *event)
{
    QColor look(0x3a, 0x3f, 0x44);
    switch (m_state) {
    case State::Waiting:
        break;
    case State::Busy:
    case State::Closing:
        look = QColor(0xb7, 0x79, 0x1f);
        break;
    case State::Pass:
        look = QColor(0x2e, 0x7d, 0x32);
        break;
    case State::Fail:
        look = QColor(0xc6, 0x28, 0x28);
        break;
    }
    QPainter p(this);
    const QRect dirty = event->rect();
    p.fillRect(dirty, look);
    // Opaque: the corners outside the rounding are the window's, drawn only where touched.
    const QImage &round = corners(look, palette().color(QPalette::Window));
    // topRight() and its like name the last pixel inside, so the offset is one less than the
    // radius: in a tile 320 wide the right corners start at 319 - 5 = 314 and cover 314 to 319.
    const QPoint at[] = {rect().topLeft(), rect().topRight() - QPoint(CornerRadius - 1, 0),
                         rect().bottomLeft() - QPoint(0, CornerRadius - 1),
                         rect().bottomRight() - QPoint(CornerRadius - 1, CornerRadius - 1)};
    // The order is top left, top right, bottom left, bottom right, so i % 2 picks the column of
    // the image and i / 2 its row: i = 2 takes the quarter at (0, 6).
    for (int i = 0; i < 4; ++i) {
        const QRect corner(at[i], QSize(CornerRadius, CornerRadius));
        if (corner.intersects(dirty))
            p.drawImage(
                corner.topLeft(), round,
                QRect(QPoint((i % 2) * CornerRadius, (i / 2) * CornerRadius), corner.size()));
    }
    p.setPen(Qt::white);
    const QRect r = inner();
    const int line = lineHeight();
    // Laid out once per text: a step's repaint draws glyphs and shapes nothing.
    const auto centred = [&](const QStaticText &text, const QFont &f, const QRect &in) {
        if (text.text().isEmpty() || !in.intersects(dirty))
            return;
        p.setFont(f);
        const QSizeF size = text.size();
        // QRect::center() rounds down, hence the + 1: a rect 100 wide from 0 has its center() at
        // 49 and its middle at 50.
        p.drawStaticText(QPointF(in.center().x() + 1 - size.width() / 2,
                                 in.center().y() + 1 - size.height() / 2),
                         text);
    };
    const QFont small = smallFont(font());
    centred(m_placeText, small, QRect(r.left(), r.top(), r.width(), line));
    centred(m_identityText, small, QRect(r.left(), r.top() + line, r.width(), line));
    centred(stateLine(m_stateText, stateFont(font())), stateFont(font()), stateRect());
    const QRect detail = detailRect();
    if (m_detail.isEmpty() || !detail.intersects(dirty))
        return;
    const QFont f = detailFont(font());
    // Wrapping depends on the tile's width, so the detail is laid out here and not where it is
    // set, and again only when the text or the width has changed.
    if (m_detailText.text() != m_detail || m_detailText.textWidth() != detail.width()) {
        m_detailText = laidOut(m_detail, f, detail.width());
    }
    p.setFont(f);
    // A failure too long for its room is cut off there and does not run under the button.
    p.setClipRect(detail, Qt::IntersectClip);
    p.drawStaticText(detail.topLeft(), m_detailText);
}

// Schedules no repaint; the callers call update() themselves.
void StationTile::setIdentity(const QString &identity)
{
    m_identity = identity;
    m_identityText = laidOut(identity, smallFont(font()));
}

// The one place where the state changes. A new state repaints the whole tile at once, while a new
// text in the same state waits for the step timer. Both members are set before stateShown goes
// out, so a listener reads the new values from the tile.
void StationTile::present(State state, const QString &text)
{
    const bool whole = m_state != state;
    // Nothing to paint, but the signal still goes out, so a listener hears of a repeated step as
    // well.
    if (!whole && text == m_stateText) {
        emit stateShown(m_stateText);
        return;
    }
    m_state = state;
    m_stateText = text;
    m_retest->setVisible(state == State::Fail);
    // A step changes the big line alone.
    if (whole) {
        // The full repaint shows the newest text too, so a pending step paint has nothing left to
        // do.
        m_stepPaint.stop();
        // A running timer is left alone, as restarting it at each step could put the paint off
        // again and again. Steps at 0, 10 and 30 ms give one paint at about 50 ms, with the third
        // step's word.
        update();
    } else if (!m_stepPaint.isActive()) {
        m_stepPaint.start();
    }
    emit stateShown(m_stateText);
}

void StationTile::askForScan(const Cli::FoundBoard &board)
{
    m_board = board;
    setIdentity(board.serialNumber);
    m_detail = QCoreApplication::translate("StationWindow", "扫描条码后开始");
    // A new tile is already Waiting, so present() would see a mere change of text and repaint only
    // the big line, later. This brings the identity and the detail up at once.
    update();
    present(State::Waiting, QCoreApplication::translate("StationWindow", "请扫码"));
}

// Starts a fresh run on the tile, be it a new board or a retest, and clears away the old verdict
// and failure. The reading step is shown at once, before the engine has named a step.
void StationTile::started(const Cli::FoundBoard &board, const QString &identity, int attempt)
{
    m_board = board;
    setIdentity(identity);
    m_detail = attempt > 1
        ? QCoreApplication::translate("StationWindow", "第 %1 次测试").arg(attempt)
        : QString();
    update();
    present(State::Busy, stepText(Cli::BoardStep::ReadConfig));
}

void StationTile::step(Cli::BoardStep step)
{
    // A step that comes outside a run must not replace a verdict or a request for a scan.
    if (m_state != State::Busy && m_state != State::Closing)
        return;
    // Passing the present state on keeps a Closing tile in Closing while its steps go by.
    present(m_state, stepText(step));
}

void StationTile::closing()
{
    // Only a running board has something to finish; a verdict or a request for a scan stays as it
    // is.
    if (m_state != State::Busy)
        return;
    m_detail = QCoreApplication::translate("StationWindow", "完成后关闭");
    update();
    present(State::Closing, m_stateText);
}

void StationTile::verdict(bool passed, const QString &failure)
{
    m_detail = passed ? QString() : failure;
    update();
    present(passed ? State::Pass : State::Fail,
            passed ? QStringLiteral("PASS") : QStringLiteral("FAIL"));
}

// A verdict stays readable after its board is taken away, until the slot's next board replaces it;
// only the retest button goes, as there is nothing left to test. A tile that was waiting for a
// scan is emptied.
void StationTile::gone()
{
    m_retest->hide();
    if (m_state == State::Waiting) {
        setIdentity(QString());
        m_stateText.clear();
        m_detail.clear();
        update();
    }
}

StationWindow::StationWindow(const WindowArgs &args, PortSource ports, QWidget *parent)
    : QWidget(parent), m_args(args), m_ports(std::move(ports))
{
    setObjectName(QStringLiteral("stationWindow"));
    setWindowTitle(QCoreApplication::translate("StationWindow", "工位"));
    // The window itself takes the keyboard, since keyPressEvent() collects the scans.
    setFocusPolicy(Qt::StrongFocus);
    auto *layout = new QVBoxLayout(this);
    m_counts = new TextStrip(this);
    m_counts->setObjectName(QStringLiteral("counts"));
    QFont countsFont = m_counts->font();
    countsFont.setPixelSize(DetailPixels);
    countsFont.setBold(true);
    m_counts->setFont(countsFont);
    m_message = label("message", DetailPixels, false, this);
    m_message->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_grid = new QWidget(this);
    m_layout = new QGridLayout(m_grid);
    m_layout->setSpacing(8);
    layout->addWidget(m_counts);
    layout->addWidget(m_message);
    // The grid takes all the height that the counts and the message leave.
    layout->addWidget(m_grid, 1);
    m_message->hide();
    updateCounts();
}

// Members declared after m_engine, such as m_slotOf, would be destroyed before it. Resetting it
// here means that anything the engine still emits meets live hashes and tiles.
StationWindow::~StationWindow()
{
    // Runs end before the report they write to.
    m_engine.reset();
}

// The engine exists only after a start() that returned true, so the key and close handlers test
// m_engine first. On failure m_problems keeps the reasons as they came, and the message shows them
// in printable form.
bool StationWindow::start()
{
    Cli::StationProfile profile;
    QString note;
    m_problems = Cli::prepareStation(m_args.station, &profile, &m_report, &note);
    if (!m_problems.isEmpty()) {
        QStringList shown;
        for (const QString &p : qAsConst(m_problems))
            shown << Cli::printable(p);
        m_message->setText(
            QCoreApplication::translate("StationWindow", "配置有误，未打开任何端口：")
            + QLatin1Char('\n') + shown.join(QLatin1Char('\n')));
        m_message->show();
        return false;
    }
    if (!note.isEmpty()) {
        m_message->setText(note);
        m_message->show();
    }
    setWindowTitle(QCoreApplication::translate("StationWindow", "工位 %1")
                       .arg(Cli::printable(profile.station)));
    // The engine gets a pointer to m_report, or null when no report was asked for, so the member
    // has to outlive it.
    m_engine = std::make_unique<Cli::StationEngine>(
        profile, m_args.station, m_ports, QLatin1String(DefaultUdevRule),
        m_args.station.report.isEmpty() ? nullptr : &m_report);
    m_engine->setExtraKeys(true);
    // With --scan the engine holds each new board and emits boardWaiting; release() then lets it
    // run.
    m_engine->setHoldNewBoards(m_args.scan);
    connect(m_engine.get(), &Cli::StationEngine::boardWaiting, this, &StationWindow::boardWaiting);
    connect(m_engine.get(), &Cli::StationEngine::boardStarted, this,
            [this](const Cli::FoundBoard &b, int attempt) {
                m_slotOf.insert(b.place, b.slot);
                // The scan, when there is one, stands in for the board's own serial number. It is
                // kept until the board is gone, so a retest shows it again.
                const QString scan = m_scannedAt.value(b.place);
                tileFor(b)->started(b, scan.isEmpty() ? b.serialNumber : scan, attempt);
            });
    connect(m_engine.get(), &Cli::StationEngine::stepStarted, this,
            [this](const QString &place, Cli::BoardStep step) {
                // A place without a slot, or a slot without a tile, gives null and the step is
                // ignored.
                if (StationTile *t = m_tiles.value(m_slotOf.value(place)))
                    t->step(step);
            });
    connect(m_engine.get(), &Cli::StationEngine::boardDone, this, &StationWindow::boardDone);
    connect(m_engine.get(), &Cli::StationEngine::boardGone, this, [this](const QString &place) {
        // A board that left must not take the next scan, and the next board at this place must not
        // show this one's serial. The tile itself stays in m_tiles for the slot's next board.
        m_waiting.removeAll(place);
        m_scannedAt.remove(place);
        if (StationTile *t = m_tiles.value(m_slotOf.take(place)))
            t->gone();
    });
    connect(m_engine.get(), &Cli::StationEngine::warning, this, [this](const QString &text) {
        m_message->setText(text);
        m_message->show();
    });
    // Started last: a signal emitted from within start() would be lost if its connection were made
    // afterwards.
    m_engine->start();
    return true;
}

// Finds the slot's tile or makes it on first use, and in both cases notes which slot the place now
// belongs to, as the engine's later signals name only the place.
StationTile *StationWindow::tileFor(const Cli::FoundBoard &board)
{
    m_slotOf.insert(board.place, board.slot);
    if (StationTile *t = m_tiles.value(board.slot))
        return t;
    auto *t = new StationTile(board, m_grid);
    m_tiles.insert(board.slot, t);
    // m_order stays sorted by slotBefore(), so a new tile goes straight to its position and the
    // others keep their order.
    const auto at = std::upper_bound(
        m_order.begin(), m_order.end(), t, [this](StationTile *a, StationTile *b) {
            return Cli::StationEngine::slotBefore(a->board(), b->board(), m_args.station.ports);
        });
    m_order.insert(at, t);
    // The place is read at the click, not captured, because the tile's board changes over time.
    // Once closing has begun a retest would start new work, so the click does nothing.
    connect(t, &StationTile::retestAsked, this, [this, t] {
        if (m_engine && !m_closing)
            m_engine->retest(t->board().place);
    });
    relayout();
    return t;
}

void StationWindow::relayout()
{
    const int n = m_order.size();
    // The grid is as near to a square as it gets: 5 tiles have a root of 2.24, so 3 columns, and
    // (5 + 2) / 3 gives 2 rows.
    const int columns = std::max(1, int(std::ceil(std::sqrt(double(n)))));
    // Each tile leaves its old cell first, since a new tile can shift those behind it and change
    // the number of columns.
    for (StationTile *t : qAsConst(m_order))
        m_layout->removeWidget(t);
    for (int i = 0; i < n; ++i) {
        m_layout->addWidget(m_order[i], i / columns, i % columns);
        // A child made after its parent is visible stays hidden until it is shown.
        m_order[i]->show();
    }
    // Equal stretch gives columns and rows equal shares of the space. Tiles are only ever added,
    // so no row or column of an earlier grid is left empty.
    for (int c = 0; c < columns; ++c)
        m_layout->setColumnStretch(c, 1);
    for (int r = 0; r < (n + columns - 1) / columns; ++r)
        m_layout->setRowStretch(r, 1);
}

QString StationWindow::countsText() const
{
    return m_counts->text();
}

TextStrip::TextStrip(QWidget *parent) : QWidget(parent)
{
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    // Its own background: a change repaints the strip, not the window beneath.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void TextStrip::setText(const QString &text)
{
    if (text == m_text)
        return;
    // Only a repaint follows, although sizeHint() depends on the text: a longer line does not set
    // off a new layout.
    m_text = text;
    update();
}

QSize TextStrip::sizeHint() const
{
    return QSize(QFontMetrics(font()).horizontalAdvance(m_text), QFontMetrics(font()).height() + 8);
}

QSize TextStrip::minimumSizeHint() const
{
    // With no least width, a long line cannot force the window wider.
    return QSize(0, sizeHint().height());
}

void TextStrip::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // The height comes from the font, so this is the change the layout has to hear of.
    if (event->type() == QEvent::FontChange)
        updateGeometry();
}

void TextStrip::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), palette().color(QPalette::Window));
    p.drawText(rect(), Qt::AlignCenter, m_text);
}

// The yield counts first attempts only, so a retest never improves it. With 8 first attempts, 6 of
// them passed, and 2 retests that pass, the line says 10 done, 8 passed, 2 failed, 2 retested and
// 75.0%. Before the first verdict a dash avoids dividing by zero.
void StationWindow::updateCounts()
{
    const QString yield = m_firstAttempts == 0
        ? QStringLiteral("-")
        : QString::number(100.0 * m_firstPasses / m_firstAttempts, 'f', 1) + QLatin1Char('%');
    m_counts->setText(QCoreApplication::translate(
                          "StationWindow", "完成 %1    通过 %2    失败 %3    重测 %4    直通率 %5")
                          .arg(m_done)
                          .arg(m_passed)
                          .arg(m_failed)
                          .arg(m_retested)
                          .arg(yield));
}

// Takes the first check in the record that did not pass; one without a "passed" value counts as
// failed. When no check failed, the run stopped earlier, and the text names the step it had
// reached.
QString StationWindow::failureText(const QJsonObject &record, Cli::BoardStep step)
{
    for (const QJsonValue &v : record.value(QStringLiteral("checks")).toArray()) {
        const QJsonObject c = v.toObject();
        if (c.value(QStringLiteral("passed")).toBool())
            continue;
        const QString key = c.value(QStringLiteral("check")).toString();
        const double value = c.value(QStringLiteral("value")).toDouble();
        const double limit = c.value(QStringLiteral("limit")).toDouble();
        const int cell = c.value(QStringLiteral("cell")).toInt();
        // Both figures are doubles, but arg() prints 16.0 as 16, so the counts read as whole
        // numbers.
        if (key == QLatin1String("cells"))
            return QCoreApplication::translate("StationWindow", "报告 %1 节电芯，应为 %2 节")
                .arg(value)
                .arg(limit);
        // arg(cell) fills %1; the call with two strings then fills %2 and %3 in one pass.
        if (key == QLatin1String("cell_min_mv"))
            return QCoreApplication::translate("StationWindow", "电芯 %1 电压 %2，低于 %3")
                .arg(cell)
                .arg(Record::voltsText(value), Record::voltsText(limit));
        if (key == QLatin1String("cell_max_mv"))
            return QCoreApplication::translate("StationWindow", "电芯 %1 电压 %2，高于 %3")
                .arg(cell)
                .arg(Record::voltsText(value), Record::voltsText(limit));
        if (key == QLatin1String("max_cell_spread_mv"))
            return QCoreApplication::translate("StationWindow", "电芯压差 %1 mV，超过 %2 mV")
                .arg(value)
                .arg(limit);
        if (key == QLatin1String("temp_min_c"))
            return QCoreApplication::translate("StationWindow", "温度 %1，低于 %2")
                .arg(Record::degreesText(value), Record::degreesText(limit));
        if (key == QLatin1String("temp_max_c"))
            return QCoreApplication::translate("StationWindow", "温度 %1，高于 %2")
                .arg(Record::degreesText(value), Record::degreesText(limit));
        if (key == QLatin1String("max_rest_current_ma"))
            return QCoreApplication::translate("StationWindow", "静置电流 %1 mA，超过 %2 mA")
                .arg(value)
                .arg(limit);
        if (key == QLatin1String("total_matches_cells_mv"))
            return QCoreApplication::translate("StationWindow",
                                               "总电压与电芯之和相差 %1 mV，超过 %2 mV")
                .arg(value)
                .arg(limit);
        // A check without a wording here is shown by its key, so the failure is still named.
        return key;
    }
    return QCoreApplication::translate("StationWindow", "%1失败").arg(stepText(step));
}

// Counts the attempt, puts the verdict on the tile, deals with a failed report and only then emits
// verdictShown, so a listener finds all of it in place. The figures count attempts, not boards: a
// retested board adds to them again.
void StationWindow::boardDone(Cli::BoardRun *run, const QJsonObject &record, bool recorded,
                              const QString &error)
{
    const QString place = run->board().place;
    // A record without an attempt number counts as a first attempt.
    const int attempt = record.value(QStringLiteral("attempt")).toInt(1);
    ++m_done;
    (run->passed() ? m_passed : m_failed) += 1;
    if (attempt > 1)
        ++m_retested;
    else {
        ++m_firstAttempts;
        if (run->passed())
            ++m_firstPasses;
    }
    updateCounts();
    const QString slot = m_slotOf.value(place);
    if (StationTile *t = m_tiles.value(slot))
        t->verdict(run->passed(), failureText(record, run->step()));
    if (!recorded) {
        // Nothing more is started: a board not in the report must not look recorded.
        m_message->setText(
            QCoreApplication::translate("StationWindow", "报告写入失败，工位停止：%1").arg(error));
        m_message->show();
        m_engine->stopNewBoards();
    }
    emit verdictShown(slot);
    // This ends a first close that had to wait. It needs active() to leave out the board just
    // done; closeEvent() then accepts at once.
    if (m_closing && m_engine->active() == 0)
        close();
}

// Scans and boards may come in either order. A scan already made goes to this board, oldest first;
// otherwise the board queues and its tile asks for one. A board queues only when no scan is left,
// and a scan only when no board is, so the two queues are not filled at the same time.
void StationWindow::boardWaiting(const Cli::FoundBoard &board)
{
    StationTile *t = tileFor(board);
    if (!m_scans.isEmpty()) {
        const QString serial = m_scans.takeFirst();
        // Noted before release(), so that a boardStarted emitted from within it already finds the
        // scan.
        m_scannedAt.insert(board.place, serial);
        m_engine->release(board.place, serial);
        return;
    }
    m_waiting << board.place;
    t->askForScan(board);
}

// Offers the scan to the waiting boards in order of arrival. With A and B waiting, a refusal of A
// by release() drops A from the queue and B gets the scan; if no board takes it, it is kept for
// the next one.
void StationWindow::scanned(const QString &serial)
{
    while (!m_waiting.isEmpty()) {
        const QString place = m_waiting.takeFirst();
        m_scannedAt.insert(place, serial);
        if (m_engine && m_engine->release(place, serial))
            return;
        m_scannedAt.remove(place);
    }
    m_scans << serial;
}

// A scanner types like a keyboard: characters gather in m_typed until Return or Enter ends the
// scan. Without --scan, or before the engine exists, keys go to QWidget as usual.
void StationWindow::keyPressEvent(QKeyEvent *event)
{
    if (!m_args.scan || !m_engine) {
        QWidget::keyPressEvent(event);
        return;
    }
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        // Spaces around a scan are dropped, and an Enter with nothing typed is no scan.
        const QString serial = m_typed.trimmed();
        m_typed.clear();
        if (!serial.isEmpty())
            scanned(serial);
    } else if (event->key() == Qt::Key_Escape) {
        // The scan being typed, or else the last one still waiting for its board.
        if (!m_typed.isEmpty())
            m_typed.clear();
        else if (!m_scans.isEmpty())
            m_scans.removeLast();
    } else if (!event->text().isEmpty() && event->text().at(0).isPrint()) {
        // Keys such as Tab or Backspace carry control characters as their text; they fail the test
        // above and never get into a serial.
        m_typed += event->text();
    } else {
        QWidget::keyPressEvent(event);
    }
}

void StationWindow::closeEvent(QCloseEvent *event)
{
    // Nothing is running, or a second close has already stopped the runs, so the window may go.
    if (!m_engine || m_engine->active() == 0 || m_closeNow) {
        event->accept();
        return;
    }
    if (m_closing) {
        // A second close: each run still under way ends as a FAIL that says where it stood.
        m_closeNow = true;
        // m_closeNow is already set, so a close() that comes while these runs are ending is
        // accepted even if active() is not yet 0.
        m_engine->stopNewBoards();
        for (Cli::BoardRun *run : m_engine->runs()) {
            if (!run->finished())
                run->stopNow();
        }
        event->accept();
        return;
    }
    // From here on retests are refused, and boardDone() calls close() again once the last active
    // board is done. Ignoring the event keeps the window open until then.
    m_closing = true;
    m_engine->stopNewBoards();
    for (StationTile *t : qAsConst(m_order))
        t->closing();
    m_message->setText(QCoreApplication::translate(
        "StationWindow", "正在关闭：进行中的板子完成后关闭（再次关闭立即结束）"));
    m_message->show();
    event->ignore();
    emit closingStarted(m_engine->active());
}

} // namespace Station
