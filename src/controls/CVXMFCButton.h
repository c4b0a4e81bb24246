#pragma once

#include <QColor>
#include <QPixmap>
#include <QPushButton>
#include <QString>
#include <vector>

namespace vexalo {

// The program's button: push buttons, check boxes and radio buttons drawn as an image plus a
// text with fixed margins, with an optional third (indeterminate) check state that has its own
// images, keyboard handling of space and the arrow keys, and tab stops that follow the checked
// button of a radio group.
//
// The check state is QAbstractButton's checked property; a "click command" to the parent is the
// clicked() signal. A radio group is the button's QButtonGroup when it has one, otherwise the
// radio buttons of this class with the same parent (Qt's own auto-exclusive group), in the order
// of the parent's children. Give each button its control number as objectName.
class CVXMFCButton : public QPushButton {
    Q_OBJECT

public:
    // The button's creation style. The three-state styles become the check-box style of the
    // same kind with the three-state flag set.
    enum class Style {
        PushButton,
        CheckBox,         // the owner sets the check state; a click only reports
        AutoCheckBox,     // a click toggles the check state
        ThreeState,       // CheckBox with a third state
        AutoThreeState,   // AutoCheckBox with a third state
        RadioButton,      // the owner sets the check state
        AutoRadioButton,  // a click checks it and clears the others of its group
    };
    enum class Kind { PushButton, CheckBox, RadioButton };
    // Border and background: 3-D (the style's push button), flat (a border only while hot or
    // pressed), semi-flat (always a thin border), no border (check boxes and radio buttons).
    enum class FlatStyle { ThreeD, Flat, SemiFlat, NoBorder };
    enum class Align { Left, Right, Center };

    // The answers of GetCheck and the arguments of SetCheck.
    static constexpr int kUnchecked = 0;
    static constexpr int kChecked = 1;
    static constexpr int kIndeterminate = 2;

    static constexpr int kImageHorzMargin = 3;
    static constexpr int kDefaultImageTextGap = 5;
    static constexpr int kVertMargin = 7;

    explicit CVXMFCButton(QWidget* parent = nullptr);
    CVXMFCButton(const QString& text, Style style, QWidget* parent = nullptr);
    ~CVXMFCButton() override;

    Kind GetKind() const { return m_kind; }
    bool IsCheckBox() const { return m_kind == Kind::CheckBox; }
    bool IsRadioButton() const { return m_kind == Kind::RadioButton; }
    bool IsAutoCheck() const { return m_autoCheck; }
    bool IsThreeState() const { return m_threeState; }
    bool IsIndeterminate() const { return m_indeterminate; }

    // A radio button: 1 when checked, else 0. A check box: 1 when checked, 2 when indeterminate
    // (three-state only), else 0. A push button: 0.
    int GetCheck() const;
    // kIndeterminate on a three-state check box: clears checked, sets indeterminate. Any other
    // value (also kIndeterminate on any other button, which then changes nothing) clears
    // indeterminate and sets the check state (checked when the value is not 0) on check boxes
    // and radio buttons. Then the radio group's tab stops follow. Returns 0.
    int SetCheck(int state);

    void SetFlatStyle(FlatStyle style);
    FlatStyle GetFlatStyle() const { return m_flatStyle; }
    void SetAlign(Align align);
    Align GetAlign() const { return m_align; }

    // Images: the normal one with optional hot and disabled variants. An image id is one of
    // ButtonImages.h; an unknown id gives no image. Pixels of the images' light grey background
    // colour are drawn as the button's face.
    void SetImage(int imageId);
    void SetImage(const QPixmap& normal, const QPixmap& hot = {}, const QPixmap& disabled = {});
    void SetCheckedImage(int imageId);
    void SetCheckedImage(const QPixmap& normal, const QPixmap& hot = {},
                         const QPixmap& disabled = {});
    void SetIndeterminateImage(int imageId);
    void SetIndeterminateImage(const QPixmap& normal, const QPixmap& hot = {},
                               const QPixmap& disabled = {});
    // A standard image that takes the place of all others when set.
    void SetStdImage(const QPixmap& image, const QPixmap& disabled = {});

    void SetImageTextGap(int gap);
    int GetImageTextGap() const { return m_imageTextGap; }
    int GetImageHorzMargin() const { return kImageHorzMargin; }
    int GetVertMargin() const { return kVertMargin; }

    // An invalid colour (the default) means the system's button-text colour.
    void SetTextColor(const QColor& color);
    void SetTextHotColor(const QColor& color);
    // The face colour shows when the button is not transparent; invalid means the style's.
    void SetFaceColor(const QColor& color, bool redraw = true);
    QColor GetFaceColor() const { return m_faceColor; }
    void SetTransparent(bool transparent);
    bool IsTransparent() const { return m_transparent; }
    void SetDrawFocus(bool drawFocus);
    // Disabled text drawn engraved in the grey-text colour (on by default).
    void SetGrayDisabled(bool grayDisabled);
    bool IsHighlighted() const;

    // The size the image and the text need: width = margin + image width + text width (+ gap
    // with a text), height = max(image height, text height) + 2 x vertical margin. Resizes the
    // button unless calcOnly.
    QSize SizeToContent(bool calcOnly = false);

    // The full text when its single line does not fit the text rectangle, else empty. The
    // button shows it as its tooltip (before the tooltip of its panel, when it has one).
    QString GetOverflowToolTip() const { return m_overflowToolTip; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    bool event(QEvent* e) override;
    void paintEvent(QPaintEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void keyReleaseEvent(QKeyEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void nextCheckState() override;
    void resizeEvent(QResizeEvent* e) override;

private:
    struct ImageSet {
        QPixmap normal;
        QPixmap hot;
        QPixmap disabled;
    };

    void ApplyStyle(Style style);
    std::vector<CVXMFCButton*> RadioGroup() const;
    void UpdateRadioTabStops();
    bool MoveRadioCheck(int direction);
    void SetCheckedQuietly(bool checked);
    QPixmap CurrentImage() const;
    QSize ImageSize() const;
    QRect TextRect(const QRect& content) const;
    void UpdateOverflowToolTip(const QRect& textRect);
    void DrawBackground(QPainter& painter);

    Kind m_kind = Kind::PushButton;
    bool m_autoCheck = false;
    bool m_threeState = false;
    bool m_indeterminate = false;
    FlatStyle m_flatStyle = FlatStyle::ThreeD;
    Align m_align = Align::Center;
    ImageSet m_image;
    ImageSet m_checkedImage;
    ImageSet m_indeterminateImage;
    QPixmap m_stdImage;
    QPixmap m_stdImageDisabled;
    int m_imageTextGap = kDefaultImageTextGap;
    QColor m_textColor;
    QColor m_textHotColor;
    QColor m_faceColor;
    bool m_transparent = false;
    bool m_drawFocus = true;
    bool m_grayDisabled = true;
    QString m_overflowToolTip;
    QString m_measuredText;  // the text the overflow tooltip was decided for
    QSize m_measuredSize;
};

}  // namespace vexalo
