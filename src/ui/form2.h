#pragma once
// Form2, the version box: the program's icon, its name over a yellow rule, a notice with the
// version, and an OK button that has the focus. Modal; made afresh at every showing; Escape does
// nothing, Space and Enter press OK. Places and sizes are in twips as designed.
#include <QDialog>

class QLabel;
class QPushButton;

namespace lumora {

class Form2 : public QDialog {
    Q_OBJECT
  public:
    explicit Form2(QWidget* parent);
    QLabel* image1() const { return image1_; }
    QLabel* label1() const { return label1_; }
    QLabel* label2() const { return label2_; }
    QPushButton* command1() const { return command1_; }
    QLine line1() const { return line1_; }  // pixels, in the client area

    static const QString kNotice;

  protected:
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;

  private:
    QLabel* image1_;
    QLabel* label1_;
    QLabel* label2_;
    QPushButton* command1_;
    QLine line1_;
};

// The font the box names, or IPAPGothic where that font is absent.
QFont gothicFont(double points, bool bold);

}  // namespace lumora
