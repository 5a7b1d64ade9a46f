#include "ui/form2.h"

#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPushButton>

#include "model/rounding.h"
#include "ui/geometry_rules.h"

namespace lumora {

const QString Form2::kNotice = QStringLiteral("円形エフェクト");

QFont gothicFont(double points, bool bold) {
    QFont font;
    // Qt tries the families in order, so IPAPGothic is used only when neither spelling of the
    // first font is installed.
    font.setFamilies({QStringLiteral("ＭＳ Ｐゴシック"), QStringLiteral("MS PGothic"),
                      QStringLiteral("IPAPGothic")});
    font.setPointSizeF(points);
    font.setBold(bold);
    return font;
}

Form2::Form2(QWidget* parent) : QDialog(parent) {
    setObjectName("Form2");
    setWindowTitle(QStringLiteral("バージョン"));
    setWindowIcon(QIcon(QStringLiteral(":/lumora/lumora.png")));
    // CustomizeWindowHint drops the default decorations, leaving just the title, system menu and
    // close button listed here.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    setModal(true);
    // Form1 makes the box on the stack, so Qt must not delete it on closing.
    setAttribute(Qt::WA_DeleteOnClose, false);
    const Units units = Units::forDpi(logicalDpiX());
    // A twip is 1/1440 inch: at 96 dpi, 720 twips become 48 pixels.
    auto px = [&](double twips) { return int(roundHalfEven32(units.toPixels(twips))); };
    auto place = [&](QWidget* w, double l, double t, double wd, double h) {
        w->setGeometry(px(l), px(t), px(wd), px(h));
    };

    setAutoFillBackground(true);
    QPalette background = palette();
    background.setColor(QPalette::Window, QColor(128, 64, 0));
    setPalette(background);
    // The client area's corner is placed, not the frame's (setGeometry leaves the frame outside).
    setGeometry(px(4290), px(1035), px(5745), px(1770));

    image1_ = new QLabel(this);
    image1_->setObjectName("Image1");
    image1_->setPixmap(QPixmap(QStringLiteral(":/lumora/lumora.png")));
    image1_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    place(image1_, 720, 360, 480, 480);

    label1_ = new QLabel(QStringLiteral("Lumora"), this);
    label1_->setObjectName("Label1");
    label1_->setFont(gothicFont(24, true));
    label1_->setStyleSheet(QStringLiteral("color: #FFFFFF; background: transparent;"));
    label1_->move(px(1800), px(360));
    // Must follow setFont, since the size is taken from the font in force.
    label1_->adjustSize();  // sizes itself to its text

    line1_ = QLine(px(840), px(1080), px(3840), px(1080));

    label2_ = new QLabel(kNotice + QStringLiteral("  version1.0.0"), this);
    label2_->setObjectName("Label2");
    label2_->setStyleSheet(QStringLiteral("color: #00FF00; background: transparent;"));
    label2_->move(px(840), px(1320));
    label2_->adjustSize();

    command1_ = new QPushButton(QStringLiteral("ＯＫ"), this);
    command1_->setObjectName("Command1");
    command1_->setFont(gothicFont(11.25, true));
    // With both default roles off, the button does not handle Enter itself; the key passes on to
    // keyPressEvent below.
    command1_->setAutoDefault(false);
    command1_->setDefault(false);
    place(command1_, 4560, 1080, 855, 375);
    command1_->setFocus();
    connect(command1_, &QPushButton::clicked, this, &QDialog::accept);
}

void Form2::keyPressEvent(QKeyEvent* event) {
    // No cancel button: Escape does nothing. Enter presses the focused OK button, also when the
    // key arrives before the dialog's activation has been processed (a Wayland compositor may
    // send the keyboard first): the button is the dialog's focus widget then, though not yet
    // the application's.
    if (event->key() == Qt::Key_Escape) return;
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
        focusWidget() == command1_) {
        command1_->click();
        return;
    }
    QDialog::keyPressEvent(event);
}

void Form2::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    command1_->setFocus(Qt::ActiveWindowFocusReason);  // the only control that takes the focus
}

void Form2::paintEvent(QPaintEvent* event) {
    QDialog::paintEvent(event);
    QPainter painter(this);
    // Flat caps end the rule exactly at its end points; square ones would lengthen it by half the
    // pen's width each side.
    painter.setPen(QPen(QColor(255, 255, 0), 3, Qt::SolidLine, Qt::FlatCap));
    painter.drawLine(line1_);
}

}  // namespace lumora
