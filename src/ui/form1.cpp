#include "ui/form1.h"
#include "ui/picture_image.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QFrame>
#include <QMenuBar>
#include <QMoveEvent>
#include <QPushButton>
#include <QScrollBar>
#include <QShowEvent>

#include "effects/revert_stamp.h"
#include "model/design_sizes.h"
#include "ui/animation_widget.h"
#include "ui/background_loader.h"
#include "ui/browser_lists.h"
#include "ui/canvas_widget.h"
#include "ui/form_surface.h"
#include "ui/menu_keys.h"
#include "ui/window_feedback.h"

// The artwork is compiled into the static UI library, which the linker would otherwise drop.
static void initialiseArtwork() {
    // Q_INIT_RESOURCE cannot be used inside a namespace, so this wrapper has to stay at global
    // scope.
    Q_INIT_RESOURCE(lumora);
}

namespace lumora {

namespace {

const QColor kSplashBlue = QColor::fromRgb(0, 0, 255);
const QColor kBrowseGrey = QColor::fromRgb(185, 185, 185);

// A picture box's inside in device pixels, from its designed outer size.
QSize boxInside(QSize twips, Units units) {
    // The border is taken off twice per direction, once for each side; previewLoaded adds the same
    // amount back to get an outer size.
    return designPixels(twips, units) - QSize(2 * PictureBox::kBorder, 2 * PictureBox::kBorder);
}

}  // namespace

Form1::Form1(std::shared_ptr<Form1Platform> platform)
    : platform_(std::move(platform)),
      units_(Units::forDpi(logicalDpiX(), devicePixelRatioF())),
      picture1_(boxInside(kMasterBoxTwips, units_), kBoxBackground),
      picture2_(boxInside(kCanvasBoxTwips, units_), kBoxBackground),
      picture3_(boxInside(kScratchBoxTwips, units_), kBoxBackground) {
    initialiseArtwork();
    setObjectName("Form1");
    setWindowTitle(QStringLiteral("Lumora"));
    setWindowIcon(QIcon(QStringLiteral(":/lumora/lumora.png")));
    // A sizable border with the close box, no minimise or maximise button.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    image3_ = pictureOf(QImage(QStringLiteral(":/lumora/stamp.gif")));
    buildControls();
    buildMenus();
    previewLoader_ = new BackgroundLoader(
        [](const QString& path, const std::atomic<bool>* cancel) {
            return loadPreview(path, kThumbnailSide, cancel);
        },
        this);
    connect(previewLoader_, &BackgroundLoader::loaded, this, &Form1::previewLoaded);
    masterLoader_ = new BackgroundLoader(
        [](const QString& path, const std::atomic<bool>* cancel) {
            return loadImage(path, cancel);
        },
        this);
    connect(masterLoader_, &BackgroundLoader::loaded, this,
            [this](const QString&, const LoadedImage& result) { masterLoaded(result); });
    feedback_ = std::make_unique<WindowFeedback>(*this, *animation1_, *canvas_);
    runner_ = std::make_unique<EffectRunner>(picture2_, picture3_, selection, scanCursor,
                                             ProcessRandom::instance(), *feedback_);
    runner_->setClipPath(
        dataFilePath(platform_->applicationDirectory(), QStringLiteral("Search.AVI")));
    qApp->installEventFilter(this);  // key preview: the window sees every key first
    // The design's client area lies below the menu bar.
    const int menu = menuWidget() ? menuWidget()->sizeHint().height() : 0;
    resize(toLogical(designPixels(kDesignClientTwips, units_), units_) + QSize(0, menu));
    Form_Load();
}

Form1::~Form1() {
    // Both hooks are removed while all members are still alive, so no application event or canvas
    // change calls into a half-destroyed window.
    qApp->removeEventFilter(this);
    picture2_.setChangeListener({});
}

void Form1::buildControls() {
    surface_ = new FormSurface(this);
    setCentralWidget(surface_);
    surface_->setBackground(kSplashBlue);

    frame3_ = new QFrame(surface_);
    frame3_->setObjectName("Frame3");
    // Designed positions are in twips, 1440 to the inch: at 96 dpi 15 twips make a pixel, so this
    // frame is 265 by 153 pixels at (24, 8).
    frame3_->setGeometry(twipsToLogical({360, 120, 3975, 2295}));
    frame3_->setAutoFillBackground(true);
    frame3_->hide();
    animation1_ = new AnimationWidget(frame3_);
    animation1_->setGeometry(twipsToLogical({360, 480, 975, 495}));
    animation1_->hide();
    command1_ = new QPushButton(frame3_);
    command1_->setObjectName("Command1");
    command1_->setFocusPolicy(Qt::NoFocus);
    command1_->setAutoFillBackground(true);  // square: no canvas in the style's rounded corners
    command1_->setGeometry(twipsToLogical({2400, 1320, 255, 255}));
    command1_->hide();
    vScroll1_ = new QScrollBar(Qt::Vertical, frame3_);
    vScroll1_->setObjectName("VScroll1");
    vScroll1_->setGeometry(twipsToLogical({3120, 1080, 255, 855}));
    vScroll1_->hide();
    hScroll1_ = new QScrollBar(Qt::Horizontal, frame3_);
    hScroll1_->setObjectName("HScroll1");
    hScroll1_->setGeometry(twipsToLogical({2400, 480, 975, 255}));
    hScroll1_->hide();
    for (QScrollBar* bar : {hScroll1_, vScroll1_}) {
        // A provisional range; mnuReal_Click sets the real one for each bar the layout shows. A
        // value counts steps of hUnit_ or vUnit_ twips, not pixels.
        bar->setRange(0, 32767);
        bar->setValue(0);
        // The change and the scroll handler both only move the canvas.
        connect(bar, &QScrollBar::valueChanged, this, [this] { MoveCanvas(); });
        // A drag can emit both signals for one movement. MoveCanvas works out the position from
        // the bars' values instead of adding a step, so running twice gives the same place.
        connect(bar, &QScrollBar::sliderMoved, this, [this] { MoveCanvas(); });
    }
    canvas_ = new CanvasWidget(picture2_, frame3_);
    canvas_->move(twipsToLogical({240, 240, 0, 0}).topLeft());
    // Created last, the canvas would otherwise cover the animation, the bars and the corner
    // button, which are its siblings.
    canvas_->lower();
    connect(canvas_, &CanvasWidget::mousePressed, this, &Form1::Picture2_MouseDown);
    connect(canvas_, &CanvasWidget::mouseMoved, this, &Form1::Picture2_MouseMove);
    connect(canvas_, &CanvasWidget::mouseReleased, this, &Form1::Picture2_MouseUp);
    connect(canvas_, &CanvasWidget::wheelTurned, this, &Form1::Picture2_Wheel);

    frame2_ = new QFrame(surface_);
    frame2_->setObjectName("Frame2");
    frame2_->setGeometry(twipsToLogical({2880, 0, 4815, 2895}));
    frame2_->hide();
    file1_ = new FileList(QStringLiteral("*.bmp;*.jpg;*.gif"), frame2_);
    file1_->setGeometry(twipsToLogical({2520, 120, 2295, 2610}));
    connect(file1_, &FileList::fileClicked, this, &Form1::File1_Click);
    dir1_ = new DirList(frame2_);
    dir1_->setGeometry(twipsToLogical({120, 120, 2295, 2610}));
    connect(dir1_, &DirList::pathChanged, this, &Form1::Dir1_Change);

    surface_->image2().picture = QImage(QStringLiteral(":/lumora/splash.gif"));
    // The image controls are drawn on the window's surface, which counts in device pixels.
    surface_->image2().geometry = twipsToPixels({0, 0, 6705, 3135});
    surface_->image1().geometry = twipsToPixels({120, 120, 1215, 1095});
    surface_->imagesChanged();
}

// --- the load step and the modes ------------------------------------------------------------

void Form1::applyMode(const WindowMode& mode) {
    menuItem(MenuItem::mnuOpen)->setVisible(mode.open);
    menuItem(MenuItem::mnuOpen2)->setVisible(mode.open2);
    menuItem(MenuItem::mnuBack)->setEnabled(mode.back);
    menuItem(MenuItem::mnuSaveImage)->setEnabled(mode.save);
    menuItem(MenuItem::mnuReal)->setVisible(mode.real);
    menuItem(MenuItem::mnuLum)->setVisible(mode.lum);
    menuItem(MenuItem::mnuRetouch)->setVisible(mode.retouch);
    surface_->image2().visible = mode.splash;
    surface_->imagesChanged();
    frame2_->setVisible(mode.browser);
    frame3_->setVisible(mode.edit);
    // inFormPixels reads this unit, so a mode must be applied before anything is drawn in form
    // units.
    unitTwips_ = mode.twips;
}

void Form1::Form_Load() {
    dir1_->setPath(platform_->startDirectory());
    applyMode(kSplashMode);
    penWidth_ = 10;
    centreDesignSizeWindow(knownFrame_);  // from the design size, before the splash size is set
    // The frame margins are still zero when the constructor calls this, so the place just computed
    // is provisional.
    placeFromDesignSize_ = true;
    setOuterHeightTwips(3675);
    setOuterWidthTwips(6700);
}

void Form1::mnuOpen_Click() {
    dropPendingPreview();
    applyMode(kBrowseMode);
    setOuterWidthTwips(7800);
    setOuterHeightTwips(3700);
    surface_->setBackground(kBrowseGrey);
    centreWindow();
    placeByCompositor();
    penWidth_ = 1;
    surface_->drawThumbnailFrame(inFormPixels(kThumbnailFrame), penWidth_);
    unsetCursor();
}

void Form1::mnuOpen2_Click() {
    mnuOpen_Click();
}

void Form1::mnuEnd_Click() {
    platform_->endProgram();
}

void Form1::closeEvent(QCloseEvent* event) {
    if (running_) {
        // A close request during an effect waits for its end.
        closePending_ = true;
        event->ignore();
        return;
    }
    dropPendingPreview();
    masterLoader_->cancel();
    QMainWindow::closeEvent(event);
}

// --- effects, revert, stamp -----------------------------------------------------------------

void Form1::runEffect(const EffectCommand& command) {
    if (running_) return;
    running_ = true;
    // Nothing of the run reaches the screen before its refresh step: the canvas keeps showing
    // what it showed, outline included, while the local event loop paints.
    canvas_->setFrozen(true);
    const bool done = runner_->run(command);
    canvas_->setFrozen(false);
    running_ = false;
    // Without memory for the off-screen copy the canvas is as it was and the caption, as after
    // every run, reads done: the click would be lost without a word.
    if (!done) platform_->message(this, kApplicationTitle, kEffectNotDone);
    if (closePending_) {
        closePending_ = false;
        close();
    }
}

void Form1::mnuBack_Click() {
    revertCanvas(picture2_, picture1_);
}

// Only the canvas is written, so mnuBack_Click can take the stamp off again.
void Form1::mnu7_Click() {
    stampPicture(picture2_, image3_, selection);
}

}  // namespace lumora
