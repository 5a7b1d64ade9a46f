#pragma once
// Form1, the main window: the menu tree, the three modes (splash, browse, edit), the browser,
// the actual-size canvas with its bars, the selection gesture, the keys, and the progress
// feedback of the effects. The handlers carry their designed names and run their steps in
// order; the arithmetic lives in geometry_rules and the pixel work in the engine.
#include <QMainWindow>
#include <QPointer>
#include <array>
#include <memory>

#include "effects/effect_runner.h"
#include "model/picture_box.h"
#include "model/selection.h"
#include "ui/common_dialog.h"
#include "ui/form1_platform.h"
#include "ui/geometry_rules.h"
#include "ui/input_codes.h"
#include "ui/menu_tree.h"
#include "ui/window_modes.h"

class QAction;
class QKeyEvent;
class QFrame;
class QMenu;
class QPushButton;
class QScrollBar;

namespace lumora {

class AnimationWidget;
class CanvasWidget;
class DirList;
class FileList;
class FormSurface;
class BackgroundLoader;
struct LoadedImage;
class WindowFeedback;

// The title of a message box without a caption of its own.
inline const QString kApplicationTitle = QStringLiteral("Lumora01");
// Said when an effect could not get the memory for its off-screen copy.
inline const QString kEffectNotDone = QStringLiteral("メモリが足りないため、変換できませんでした");

// The save rules: the dialog proposes the selected file's name less its last four characters
// (nothing when it has fewer), and ".BMP" is added to whatever name comes back.
std::optional<QString> initialSaveName(const QString& selectedFileName);
QString saveTargetPath(const QString& chosen);

// The readme opens in the desktop's text viewer, the path passed as one argument, no shell.
struct ReadmeCommand {
    QString program;
    QStringList arguments;
};
ReadmeCommand readmeCommand(const QString& applicationDirectory);

class Form1 : public QMainWindow {
    Q_OBJECT
  public:
    explicit Form1(std::shared_ptr<Form1Platform> platform = std::make_shared<Form1Platform>());
    ~Form1() override;

    // The selection circle and the last drag point (X1, Y1, rl, X2, Y2), and the scan cursor.
    Selection selection;
    ScanCursor scanCursor;
    CommonDialog CommonDialog1;  // the Save dialog, keeping its settings between showings

    // Surfaces.
    PictureBox& picture1() { return picture1_; }       // the master copy
    PictureBox& picture2() { return picture2_; }       // the canvas
    const Picture& image3() const { return image3_; }  // the stamp picture

    // Controls and menu items by their designed names.
    QAction* menuItem(MenuItem item) const { return menuItems_[std::size_t(item)]; }
    FormSurface* surface() const { return surface_; }
    QFrame* frame2() const { return frame2_; }
    QFrame* frame3() const { return frame3_; }
    DirList* dir1() const { return dir1_; }
    FileList* file1() const { return file1_; }
    CanvasWidget* canvas() const { return canvas_; }
    QScrollBar* hScroll1() const { return hScroll1_; }
    QScrollBar* vScroll1() const { return vScroll1_; }
    QPushButton* command1() const { return command1_; }
    AnimationWidget* animation1() const { return animation1_; }

    // Window state that the modes set: the form's drawing unit and pen width (the thumbnail
    // frame is drawn with them) and the canvas's pen.
    bool unitIsTwips() const { return unitTwips_; }
    int penWidth() const { return penWidth_; }
    DrawMode canvasDrawMode() const { return drawMode_; }
    Units units() const { return units_; }
    QSizeF outerSizeTwips() const;
    QPointF positionTwips() const;
    int hScrollUnit() const { return hUnit_; }
    bool effectRunning() const { return running_; }
    EffectRunner& effectRunner() { return *runner_; }  // tests stand in for its memory

    // Handlers, by their designed names; each runs its steps in the designed order.
    void Form_Load();       // the splash: the start directory, the splash size, centred
    void mnuOpen_Click();   // 画像を開く from the splash: browse mode
    void mnuOpen2_Click();  // 画像を開く from edit mode: back to browse mode
    void mnuEnd_Click();    // 終了: ends the program
    void mnuReal_Click();   // 実寸表示で実行: the master copy at actual size, edit mode
    void mnuBack_Click();   // 原画像に戻す: the canvas back to the master copy
    void mnu7_Click();      // Test (hidden): the stamp picture on the canvas
    // An effect's menu item (mnuLumora ... mnu6): the effect runs over the canvas.
    void runEffect(const EffectCommand& command);
    void Dir1_Change();  // another directory: the file list follows, the pictures are emptied
    // A file clicked: its thumbnail decodes off the window's thread, then its full picture.
    void File1_Click();
    // The clicked file's thumbnail has been decoded (or found broken): it shows, and the master
    // copy follows; a broken file leaves the thumbnail and the master copy as they were.
    void previewLoaded(const QString& fullPath, const LoadedImage& loaded);
    BackgroundLoader* previewLoader() const { return previewLoader_; }
    // The full picture of the clicked file has been decoded (or found broken) for the master
    // copy; the steps that need the master copy wait for it first.
    void masterLoaded(const LoadedImage& result);
    void finishMasterLoad();
    BackgroundLoader* masterLoader() const { return masterLoader_; }
    // The selection gesture: press at the centre, drag to the rim, release to set the radius.
    void Picture2_MouseDown(MouseButton button, ShiftState shift, float x, float y);
    void Picture2_MouseMove(MouseButton buttons, ShiftState shift, float x, float y);
    void Picture2_MouseUp(MouseButton button, ShiftState shift, float x, float y);
    void MoveCanvas();  // a bar moved: the canvas follows its value
    // The wheel over the canvas steps a shown bar by its small change a notch, through the bar's
    // change handling, as a click on its arrow would.
    void Picture2_Wheel(Qt::Orientation orientation, int notches);
    void mnuSaveImage_Click();  // 画像を保存: the canvas as a new BMP, never over a file
    void mnuReadme_Click();     // Readme: readme.txt in the desktop's text viewer
    void mnuHelpMenu_Click();   // バージョン: the version box
    // The key preview: Escape ends the program, the arrows step the bars.
    void Form_KeyDown(KeyCode keyCode, ShiftState shift);

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    void buildControls();
    void buildMenus();
    void applyMode(const WindowMode& mode);  // the mode table's row: menus, frames, unit
    FrameAllowance frameAllowance() const;
    QMargins windowFrame() const;  // the frame round the client area, logical pixels
    QSize frameExtent() const;     // what it adds to the client size
    void setOuterWidthTwips(float width);
    void setOuterHeightTwips(float height);
    void setPositionTwips(int left, int top);
    void centreWindow();
    void centreDesignSizeWindow(QMargins frame);
    QRect twipsToLogical(const QRectF& twips) const;
    // A rectangle in the form's drawing unit (twips or pixels, as the mode set it) in pixels.
    QRect inFormPixels(const QRect& r) const;
    QRect twipsToPixels(const QRectF& twips) const;  // device pixels, for the window's own drawing
    int pixels(double twips) const;                  // device pixels
    int logical(double twips) const;                 // the widgets' logical pixels
    QSize deviceToLogical(QSize device) const;

    std::shared_ptr<Form1Platform> platform_;
    Units units_;
    PictureBox picture1_;
    PictureBox picture2_;
    PictureBox picture3_;
    Picture image3_;
    std::array<QAction*, kMenuItemCount> menuItems_{};
    FormSurface* surface_ = nullptr;
    QFrame* frame2_ = nullptr;
    QFrame* frame3_ = nullptr;
    DirList* dir1_ = nullptr;
    FileList* file1_ = nullptr;
    CanvasWidget* canvas_ = nullptr;
    QScrollBar* hScroll1_ = nullptr;
    QScrollBar* vScroll1_ = nullptr;
    QPushButton* command1_ = nullptr;
    AnimationWidget* animation1_ = nullptr;
    std::unique_ptr<WindowFeedback> feedback_;
    void dropPendingPreview();  // a click's thumbnail not yet shown is no longer wanted
    BackgroundLoader* previewLoader_ = nullptr;
    BackgroundLoader* masterLoader_ = nullptr;
    bool masterDroppedByClick_ = false;  // the click pending cancelled the last one's master
    struct PreviewState {
        QImage picture;
        QRect geometry;
    } previousPreview_;
    std::unique_ptr<EffectRunner> runner_;
    bool unitTwips_ = false;
    int penWidth_ = 1;
    DrawMode drawMode_ = DrawMode::CopyPen;  // the canvas's pen; NotXorPen while a drag draws
    int hUnit_ = 1, vUnit_ = 1;
    int hCarry_ = 0, vCarry_ = 0;  // twips of arrow steps not yet moved in coarse bars
    bool running_ = false;
    bool closePending_ = false;
    // The window frame is known only once the window is shown: the outer size and place last
    // set are applied again when it becomes known, so that they hold for the real frame.
    QSizeF requestedOuter_;
    QPoint requestedPosition_;
    QMargins knownFrame_;
    bool placeFromDesignSize_ = false;  // the splash's place, redone once the frame is known
    // Where the compositor places the window (Wayland): the size of the mode holds whatever
    // size it sends, and a mode's window is mapped anew where the program would centre it.
    void holdModeSize();
    void placeByCompositor(bool maximise = false);  // maximised: as tall as the screen allows
    QSize requestedClientSize() const;
    bool holdRefused_ = false;     // the mode's size could not be had: not asked for again
    QList<QSize> askedSizes_;      // the client sizes asked for since the window was mapped
    void placeBarsInClientArea();  // edit mode's bars at the edges of the client area
    bool remapPending_ = false;
    void unmapIfMaximised();        // before a mode sets its size (Wayland)
    bool isMaximised() const;       // the widget's state or the platform window's
    void clearMaximised();          // of both
    bool unmappedForMode_ = false;  // unmapped by it, to be mapped again by placeByCompositor
    // The key press the key preview saw last and where, while its delivery lasts (until the
    // next key event of any other kind), to know it again when it is passed on to the parent.
    const QKeyEvent* previewedKey_ = nullptr;
    QPointer<QWidget> previewedBy_;
    void applyFrameWhenKnown();
};

}  // namespace lumora
