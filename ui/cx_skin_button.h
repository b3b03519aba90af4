#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QPixmap>

class QPainter;

namespace tarnwick {

// A push button, latching check box or radio button whose face is drawn from bitmaps:
// normal, pressed (also shown while checked) and mouse-over; disabled uses the normal
// picture. Built on QAbstractButton, so a release over the button first changes the check
// state and then emits clicked(), and a release outside changes nothing. Radio buttons of
// the same parent uncheck each other.
class CxSkinButton : public QAbstractButton {
    Q_OBJECT
public:
    // The numbers of the system's button styles the dialog resources use.
    enum Kind : int { kPushButton = 0, kCheckBox = 2, kRadioButton = 4 };

    explicit CxSkinButton(QWidget* parent = nullptr, Kind kind = kPushButton);
    ~CxSkinButton() override;

    void SetKind(Kind kind);
    Kind GetKind() const { return kind; }

    // Loads the three faces by skin resource number (see ui/skin.h). Returns false when a
    // picture is missing; its face then falls back as the button's rules say (a plain
    // button-coloured fill, or the normal face for mouse-over).
    bool SetSkin(int normalId, int downId, int overId);
    // The same with pictures at hand; the disabled face is the normal one.
    void SetSkinImages(const QPixmap& normal, const QPixmap& down, const QPixmap& over);

    // The button's own check state; a push button always stays unchecked.
    void SetCheck(bool check);
    bool GetCheck() const;

    void SetTextColor(QColor color);
    bool IsHovering() const { return hovering; }
    bool IsMouseDown() const { return mouseDown; }

    // The face picture that would be drawn now (null when a plain fill would be).
    QPixmap CurrentFace() const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    // The keyboard focus, drawn over the face.
    static void DrawFocusRing(QPainter& painter, const QRect& r);

    Kind kind = kPushButton;
    bool hovering = false;
    bool mouseDown = false;
    QPixmap normalImage;
    QPixmap downImage;
    QPixmap disabledImage;
    QPixmap overImage;
    QColor textColor;
};

} // namespace tarnwick
