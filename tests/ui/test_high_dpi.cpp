// Actual size on any screen: one picture pixel is one device pixel at every device pixel ratio.
// CTest runs this class again with QT_SCALE_FACTOR 2, 1.75, 1.5 and 1.25.
#include <QPushButton>
#include <QScrollBar>

#include "form1_fixture.h"
#include "support/test_main.h"

using namespace lumora;
using namespace lumora::testing;

namespace {

double ratio() {
    const QByteArray factor = qgetenv("QT_SCALE_FACTOR");
    return factor.isEmpty() ? 1.0 : factor.toDouble();
}

// A mouse event at canvas device pixel (x, y), delivered in logical coordinates.
void sendDevice(QWidget* canvas, QEvent::Type type, Qt::MouseButton button, Qt::MouseButtons held,
                int x, int y) {
    const double r = canvas->devicePixelRatioF();
    const QPointF local((x + PictureBox::kBorder) / r, (y + PictureBox::kBorder) / r);
    QMouseEvent event(type, local, canvas->mapToGlobal(local), button, held, Qt::NoModifier);
    QApplication::sendEvent(canvas, &event);
}

QSizeF deviceSize(const QWidget* widget) {
    return QSizeF(widget->size()) * widget->devicePixelRatioF();
}

// What the widget shows, in device pixels.
QImage shownPixels(QWidget* widget) {
    QImage image = widget->grab().toImage().convertToFormat(QImage::Format_RGB32);
    image.setDevicePixelRatio(1);
    return image;
}

bool near(QSizeF a, QSizeF b) {
    return std::abs(a.width() - b.width()) <= 1 && std::abs(a.height() - b.height()) <= 1;
}

}  // namespace

class HighDpiTest : public QObject {
    Q_OBJECT
  private slots:
    void thePictureIsShownOnePixelToOne() {
        Window w;
        QCOMPARE(w.form->devicePixelRatioF(), ratio());
        QCOMPARE(w.form->units().twipsPerPixel, 15.0 / ratio());
        w.openEdit("photo.bmp");
        QVERIFY(near(deviceSize(w.canvas()), QSizeF(644, 484)));
        const QImage shown = shownPixels(w.canvas());
        QVERIFY(shown.width() >= 644 && shown.height() >= 484);
        QCOMPARE(shown.copy(PictureBox::kBorder, PictureBox::kBorder, 640, 480),
                 toImage(noise(640, 480)));
        // The client area is the master copy's size in device pixels, as at ratio 1.
        QVERIFY(near(deviceSize(w.form->centralWidget()), QSizeF(644, 484)));
    }

    void aDragGivesItsRadiusInPicturePixels() {
        Window w;
        w.openEdit("photo.bmp");
        QWidget* canvas = w.canvas();
        sendDevice(canvas, QEvent::MouseButtonPress, Qt::LeftButton, Qt::LeftButton, 102, 100);
        QCOMPARE(w.form->selection.X1, std::optional<float>(102));
        QCOMPARE(w.form->selection.Y1, std::optional<float>(100));
        sendDevice(canvas, QEvent::MouseMove, Qt::NoButton, Qt::LeftButton, 132, 140);
        sendDevice(canvas, QEvent::MouseButtonRelease, Qt::LeftButton, Qt::NoButton, 132, 140);
        QCOMPARE(w.form->selection.rl, 50.f);
        // The outline is one picture pixel wide: the pixel on the rim is complemented, its
        // neighbours inside and outside are not.
        const QImage drawn = toImage(w.form->picture2().drawnImage());
        const Picture picture = noise(640, 480);
        QCOMPARE(drawn.pixel(152, 100) & 0xFFFFFF, ~picture.pixel(152, 100) & 0xFFFFFF);
        QCOMPARE(drawn.pixel(151, 100), picture.pixel(151, 100));
        QCOMPARE(drawn.pixel(153, 100), picture.pixel(153, 100));
        const QImage shown = shownPixels(canvas);
        QCOMPARE(shown.copy(PictureBox::kBorder, PictureBox::kBorder, 640, 480), drawn);
    }

    void theLayoutCountsInDevicePixels() {
        // Both bars: the bars and the corner button stand where the table puts them, in device
        // pixels of 1440 / (96 x ratio) twips.
        Window w;
        w.openEdit("big.bmp");
        const double twipsPerPixel = w.form->units().twipsPerPixel;
        const auto inDevice = [&](const QWidget* widget) {
            return QRectF(QPointF(widget->pos()) * widget->devicePixelRatioF(), deviceSize(widget));
        };
        const QRectF v = inDevice(w.form->vScroll1());
        const QRectF client(QPointF(0, 0), deviceSize(w.form->centralWidget()));
        QVERIFY(std::abs(v.width() - 250 / twipsPerPixel) <= 1);
        QVERIFY(std::abs(v.right() - client.right()) <= 1);  // the bar ends at the client's edge
        // The corner button ends at the client area's edges, never past them, at any height of
        // the window (an odd one came out a pixel below at ratios like 1.5).
        const QRectF corner = inDevice(w.form->command1());
        const auto endsAt = [](double edge, double clientEdge) {
            return edge <= clientEdge + 0.01 && edge >= clientEdge - 1;
        };
        QVERIFY2(endsAt(corner.right(), client.right()),
                 qPrintable(QString::number(corner.right())));
        QVERIFY2(
            endsAt(corner.bottom(), client.bottom()),
            qPrintable(QString::number(corner.bottom()) + " " + QString::number(client.bottom())));
        // At the bars' ends the picture's last column and row are in view.
        w.form->hScroll1()->setValue(w.form->hScroll1()->maximum());
        w.form->vScroll1()->setValue(w.form->vScroll1()->maximum());
        const QRectF canvas = inDevice(w.canvas());
        QVERIFY(canvas.right() - PictureBox::kBorder <= v.left() + 1);
        QVERIFY(canvas.bottom() - PictureBox::kBorder <= inDevice(w.form->hScroll1()).top() + 1);
    }
};
LUMORA_REGISTER_TEST(HighDpiTest)

#include "test_high_dpi.moc"
