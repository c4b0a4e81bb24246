/*
 * Draws and operates a push button, check box or radio button that paints its own image, caption
 * and border on top of QPushButton. The constructor's style settles the kind and the flags
 * m_autoCheck and m_threeState, which later decide how input changes the check state. Setters
 * store the look, and paintEvent builds the picture from DrawBackground, CurrentImage and
 * TextRect. The third check state is not a Qt state but the flag m_indeterminate beside isChecked,
 * so code that changes one has to mind the other. Painting also works out the overflow text that
 * event shows as a tooltip. For radio buttons, RadioGroup supplies the members for arrow keys and
 * tab stops.
 */
#include "controls/CVXMFCButton.h"

#include <QButtonGroup>
#include <QEvent>
#include <QFontMetrics>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionButton>
#include <QToolTip>
#include <algorithm>

#include "controls/ButtonImages.h"

namespace vexalo {

namespace {

// The text without its mnemonic markers: "E&xit" gives "Exit", "&&" gives "&".
QString WithoutMnemonics(const QString& text) {
    QString plain;
    plain.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        // The marker is skipped and the character after it is copied unseen, which is how "&&"
        // leaves one "&". An "&" at the very end has nothing to mark and stays: "Save&" remains
        // "Save&".
        if (text[i] == QLatin1Char('&') && i + 1 < text.size()) {
            ++i;
        }
        plain += text[i];
    }
    return plain;
}

// The image as the button draws it: its light grey background pixels let the button's face show
// through, so the image sits on the button like a part of it.
QPixmap OnFace(const QPixmap& image) {
    // A missing variant has to stay null, because CurrentImage uses isNull to decide which
    // variants exist.
    if (image.isNull()) {
        return image;
    }
    QPixmap drawn = image;
    // MaskInColor makes exactly the pixels of the given colour transparent; a pixel of a slightly
    // different grey stays opaque.
    drawn.setMask(image.createMaskFromColor(ButtonImageBackground(), Qt::MaskInColor));
    return drawn;
}

// A line break in the caption selects the layout: with one the text wraps and is drawn from the
// top, without one it stays on a single line and may be shortened with an ellipsis.
bool IsMultiLine(const QString& text) {
    return text.contains(QLatin1Char('\n'));
}

}  // namespace

CVXMFCButton::CVXMFCButton(QWidget* parent) : CVXMFCButton(QString(), Style::PushButton, parent) {}

CVXMFCButton::CVXMFCButton(const QString& text, Style style, QWidget* parent)
    : QPushButton(text, parent) {
    // With WA_Hover Qt repaints the button when the mouse enters or leaves, which the hot image,
    // the hot text colour and the Flat border depend on.
    setAttribute(Qt::WA_Hover, true);
    setAutoDefault(false);
    ApplyStyle(style);
}

CVXMFCButton::~CVXMFCButton() = default;

// Splits a style into a kind plus two independent flags. The flags are only switched on here,
// never off, so the method counts on a freshly constructed object.
void CVXMFCButton::ApplyStyle(Style style) {
    switch (style) {
        case Style::PushButton:
            m_kind = Kind::PushButton;
            break;
        case Style::CheckBox:
            m_kind = Kind::CheckBox;
            break;
        case Style::AutoCheckBox:
            m_kind = Kind::CheckBox;
            m_autoCheck = true;
            break;
        case Style::ThreeState:
            m_kind = Kind::CheckBox;
            m_threeState = true;
            break;
        case Style::AutoThreeState:
            m_kind = Kind::CheckBox;
            m_autoCheck = true;
            m_threeState = true;
            break;
        case Style::RadioButton:
            m_kind = Kind::RadioButton;
            break;
        case Style::AutoRadioButton:
            m_kind = Kind::RadioButton;
            m_autoCheck = true;
            break;
    }
    setCheckable(m_kind != Kind::PushButton);
    // Auto-exclusive buttons under the same parent clear each other when one is checked, so radio
    // buttons work as a group even without a QButtonGroup.
    setAutoExclusive(m_kind == Kind::RadioButton);
    if (m_kind != Kind::PushButton) {
        // Check boxes and radio buttons are an image and a text without a border, the red off
        // image when not checked and the green on image when checked.
        m_flatStyle = FlatStyle::NoBorder;
        // Transparent means that DrawBackground does not fill the face, so the parent's background
        // shows around the image and text. Only the normal variants are set; for a disabled button
        // CurrentImage derives a greyed one from them.
        m_align = Align::Left;
        m_transparent = true;
        const bool radio = m_kind == Kind::RadioButton;
        m_image.normal = OnFace(ButtonImage(radio ? ImageId::kRadioOff : ImageId::kCheckOff));
        m_checkedImage.normal = OnFace(ButtonImage(radio ? ImageId::kRadioOn : ImageId::kCheckOn));
    }
}

// Checked is tested before m_indeterminate, so it wins if both are set. The indeterminate state is
// reported only by a check box with three states.
int CVXMFCButton::GetCheck() const {
    switch (m_kind) {
        case Kind::RadioButton:
            return isChecked() ? kChecked : kUnchecked;
        case Kind::CheckBox:
            if (isChecked()) {
                return kChecked;
            }
            return m_threeState && m_indeterminate ? kIndeterminate : kUnchecked;
        case Kind::PushButton:
            break;
    }
    return kUnchecked;
}

// Sets the state from code, without a clicked signal. Indeterminate is ignored unless this is a
// three-state check box; any other value except kUnchecked checks the button. A push button has no
// check state to change. The result is 0 in each case.
int CVXMFCButton::SetCheck(int state) {
    if (state == kIndeterminate) {
        if (m_kind == Kind::CheckBox && m_threeState) {
            // Qt's own state must be unchecked while the box is indeterminate, because GetCheck
            // and CurrentImage look at isChecked first.
            SetCheckedQuietly(false);
            m_indeterminate = true;
            repaint();
        }
    } else {
        m_indeterminate = false;
        if (m_kind != Kind::PushButton) {
            SetCheckedQuietly(state != kUnchecked);
        }
        update();
    }
    UpdateRadioTabStops();
    return 0;
}

// Changes the check state even where Qt's exclusivity would refuse it. Clicked is not emitted, but
// setChecked still emits toggled when the state changes.
void CVXMFCButton::SetCheckedQuietly(bool checked) {
    if (checked == isChecked()) {
        return;
    }
    // An exclusive group refuses to clear its checked button; the owner may clear it here.
    QButtonGroup* buttonGroup = group();
    const bool groupExclusive = buttonGroup != nullptr && buttonGroup->exclusive();
    const bool autoExclusiveBefore = autoExclusive();
    // Exclusivity is lifted only for clearing. When checking it has to stay in force, since it is
    // what clears the previously checked button.
    if (!checked) {
        if (groupExclusive) {
            buttonGroup->setExclusive(false);
        }
        setAutoExclusive(false);
    }
    setChecked(checked);
    // Both settings go back to what they were before, so a button or group that was not exclusive
    // does not become so.
    if (!checked) {
        setAutoExclusive(autoExclusiveBefore);
        if (groupExclusive) {
            buttonGroup->setExclusive(true);
        }
    }
}

void CVXMFCButton::SetFlatStyle(FlatStyle style) {
    m_flatStyle = style;
    update();
}

void CVXMFCButton::SetAlign(Align align) {
    m_align = align;
    update();
}

void CVXMFCButton::SetImage(int imageId) {
    SetImage(ButtonImage(imageId));
}

void CVXMFCButton::SetImage(const QPixmap& normal, const QPixmap& hot, const QPixmap& disabled) {
    m_image = {OnFace(normal), OnFace(hot), OnFace(disabled)};
    // The normal image takes part in ImageSize and so in the size hint, hence the layout is told
    // as well as the painter.
    updateGeometry();
    update();
}

void CVXMFCButton::SetCheckedImage(int imageId) {
    SetCheckedImage(ButtonImage(imageId));
}

void CVXMFCButton::SetCheckedImage(const QPixmap& normal, const QPixmap& hot,
                                   const QPixmap& disabled) {
    // ImageSize measures the standard or normal image, never this set, so the layout needs no
    // notice. The same holds for the indeterminate set.
    m_checkedImage = {OnFace(normal), OnFace(hot), OnFace(disabled)};
    update();
}

void CVXMFCButton::SetIndeterminateImage(int imageId) {
    SetIndeterminateImage(ButtonImage(imageId));
}

void CVXMFCButton::SetIndeterminateImage(const QPixmap& normal, const QPixmap& hot,
                                         const QPixmap& disabled) {
    m_indeterminateImage = {OnFace(normal), OnFace(hot), OnFace(disabled)};
    update();
}

// A standard image takes precedence over the three image sets, both for the size and for drawing.
// While it is set, the picture does not follow the check state or the mouse.
void CVXMFCButton::SetStdImage(const QPixmap& image, const QPixmap& disabled) {
    m_stdImage = OnFace(image);
    m_stdImageDisabled = OnFace(disabled);
    updateGeometry();
    update();
}

void CVXMFCButton::SetImageTextGap(int gap) {
    m_imageTextGap = gap;
    // The gap changes the room for the text while caption and button size stay the same, so the
    // remembered measurement must be dropped. A default QSize is (-1, -1), which matches no real
    // widget size, so the next paint measures again.
    m_measuredText.clear();
    m_measuredSize = {};
    updateGeometry();
    update();
}

void CVXMFCButton::SetTextColor(const QColor& color) {
    m_textColor = color;
    update();
}

void CVXMFCButton::SetTextHotColor(const QColor& color) {
    m_textHotColor = color;
    update();
}

// Without redraw the colour is only stored and appears with the next paint. An invalid colour
// makes DrawBackground fall back to the palette or the style.
void CVXMFCButton::SetFaceColor(const QColor& color, bool redraw) {
    m_faceColor = color;
    if (redraw) {
        repaint();
    }
}

void CVXMFCButton::SetTransparent(bool transparent) {
    m_transparent = transparent;
    update();
}

void CVXMFCButton::SetDrawFocus(bool drawFocus) {
    m_drawFocus = drawFocus;
    update();
}

void CVXMFCButton::SetGrayDisabled(bool grayDisabled) {
    m_grayDisabled = grayDisabled;
    update();
}

// Qt keeps WA_UnderMouse set while the mouse is over the widget. A disabled button is never
// highlighted, so it gets neither hot image nor hot colour.
bool CVXMFCButton::IsHighlighted() const {
    return testAttribute(Qt::WA_UnderMouse) && isEnabled();
}

QSize CVXMFCButton::ImageSize() const {
    const QPixmap& image = !m_stdImage.isNull() ? m_stdImage : m_image.normal;
    if (image.isNull()) {
        return {};
    }
    // The size is in logical pixels: a 64 x 64 pixmap with a device pixel ratio of 2 counts as 32
    // x 32.
    return image.deviceIndependentSize().toSize();
}

// Picks the set first and the variant second. A checked button uses the checked set, otherwise an
// indeterminate one uses its own, and a set without a normal image is passed over. Within the set
// the order is disabled, hot, generated grey, normal.
QPixmap CVXMFCButton::CurrentImage() const {
    const bool disabled = !isEnabled();
    if (!m_stdImage.isNull()) {
        return disabled && !m_stdImageDisabled.isNull() ? m_stdImageDisabled : m_stdImage;
    }
    const ImageSet* set = &m_image;
    if (isChecked() && !m_checkedImage.normal.isNull()) {
        set = &m_checkedImage;
    } else if (m_indeterminate && !m_indeterminateImage.normal.isNull()) {
        set = &m_indeterminateImage;
    }
    if (disabled && !set->disabled.isNull()) {
        return set->disabled;
    }
    if (IsHighlighted() && !set->hot.isNull()) {
        return set->hot;
    }
    if (disabled && !set->normal.isNull()) {
        // No disabled variant of its own: the image is drawn greyed.
        QStyleOption option;
        option.initFrom(this);
        return style()->generatedIconPixmap(QIcon::Disabled, set->normal, &option);
    }
    return set->normal;
}

// Works out the size that image and caption need, and applies it unless calcOnly is set. With a 16
// x 16 image, a 40 x 13 caption and a gap of 4, the width is kImageHorzMargin + 60 and the height
// is 16 + 2 * kVertMargin.
QSize CVXMFCButton::SizeToContent(bool calcOnly) {
    const QSize image = ImageSize();
    const QString label = text();
    QSize textSize(0, 0);
    if (!label.isEmpty()) {
        const QFontMetrics metrics(font());
        if (IsMultiLine(label)) {
            // Wrapped text is measured inside the current rectangle, so the result for a
            // multi-line caption depends on the button's present width.
            textSize =
                metrics.boundingRect(rect(), Qt::TextWordWrap | Qt::TextShowMnemonic, label).size();
        } else {
            textSize = metrics.size(Qt::TextSingleLine | Qt::TextShowMnemonic, label);
        }
    }
    int width = kImageHorzMargin + image.width() + textSize.width();
    if (!label.isEmpty()) {
        width += m_imageTextGap;
    }
    const int height = std::max(image.height(), textSize.height()) + 2 * kVertMargin;
    const QSize size(width, height);
    if (!calcOnly) {
        resize(size);
    }
    return size;
}

QSize CVXMFCButton::sizeHint() const {
    // The cast is needed because SizeToContent can resize the button; with calcOnly true it
    // changes nothing.
    return const_cast<CVXMFCButton*>(this)->SizeToContent(true);
}

QSize CVXMFCButton::minimumSizeHint() const {
    const QSize image = ImageSize();
    // Only the image counts, so a layout may squeeze the caption, which is then shortened. Without
    // an image this is the invalid size (-1, -1), which Qt takes as no recommended minimum.
    return {image.width(), image.height()};
}

QRect CVXMFCButton::TextRect(const QRect& content) const {
    QRect textRect = content;
    const QSize image = ImageSize();
    if (!image.isEmpty()) {
        // Only the left edge moves, so the text area gets narrower. With content starting at 0, a
        // gap of 4 and an image 16 wide, the text starts at 20 + kImageHorzMargin.
        textRect.setLeft(textRect.left() + m_imageTextGap + kImageHorzMargin + image.width());
    }
    if (IsMultiLine(text())) {
        textRect.adjust(0, kVertMargin / 2, 0, -(kVertMargin / 2));
    }
    if (m_align == Align::Left) {
        // Translating shifts the area without changing its width, so the overflow test gives the
        // same answer for each alignment.
        textRect.translate(kImageHorzMargin / 2, 0);
    } else if (m_align == Align::Right) {
        textRect.translate(-(kImageHorzMargin / 2), 0);
    }
    return textRect;
}

// Decides whether a single-line caption fits. It runs on each paint, so it returns early while
// caption and size are as last measured. A non-empty m_overflowToolTip is also the sign for
// paintEvent to draw an ellipsis.
void CVXMFCButton::UpdateOverflowToolTip(const QRect& textRect) {
    const QString label = text();
    if (label == m_measuredText && size() == m_measuredSize) {
        return;
    }
    m_measuredText = label;
    m_measuredSize = size();
    const QFontMetrics metrics(font());
    const bool cut = !label.isEmpty() && !IsMultiLine(label) &&
                     metrics.horizontalAdvance(WithoutMnemonics(label)) > textRect.width();
    m_overflowToolTip = cut ? WithoutMnemonics(label) : QString();
}

void CVXMFCButton::DrawBackground(QPainter& painter) {
    const QRect frame = rect();
    if (m_flatStyle == FlatStyle::ThreeD) {
        QStyleOptionButton option;
        initStyleOption(&option);
        // The style draws only the bevel; paintEvent places caption and image itself.
        option.text.clear();
        option.icon = QIcon();
        if (!m_transparent && m_faceColor.isValid()) {
            option.palette.setColor(QPalette::Button, m_faceColor);
        }
        style()->drawControl(QStyle::CE_PushButtonBevel, &option, &painter, this);
        return;
    }
    if (!m_transparent) {
        painter.fillRect(frame, m_faceColor.isValid() ? m_faceColor : palette().button().color());
    }
    // A checked push button looks pressed, whereas check boxes and radio buttons show their state
    // through the image.
    const bool pushed = isDown() || (m_kind == Kind::PushButton && isChecked());
    // SemiFlat has a border at all times, Flat only while pressed, checked as a push button or
    // under the mouse, and NoBorder has none.
    const bool framed = m_flatStyle == FlatStyle::SemiFlat ||
                        (m_flatStyle == FlatStyle::Flat && (pushed || IsHighlighted()));
    if (!framed) {
        return;
    }
    const QColor light = palette().light().color();
    const QColor dark = palette().dark().color();
    // Light above and dark below look raised; swapping the two makes the button look sunken.
    const QColor topLeft = pushed ? dark : light;
    const QColor bottomRight = pushed ? light : dark;
    const QRect r = frame.adjusted(0, 0, -1, -1);
    painter.setPen(topLeft);
    painter.drawLine(r.topLeft(), r.topRight());
    painter.drawLine(r.topLeft(), r.bottomLeft());
    painter.setPen(bottomRight);
    painter.drawLine(r.bottomLeft(), r.bottomRight());
    painter.drawLine(r.topRight(), r.bottomRight());
}

// Paints from back to front: face and border, image, caption, focus rectangle.
void CVXMFCButton::paintEvent(QPaintEvent* /*e*/) {
    QPainter painter(this);
    DrawBackground(painter);

    QRect content = rect();
    if (m_kind == Kind::PushButton && isDown()) {
        // Image and caption move together by one pixel while the button is down; the focus
        // rectangle, taken from rect(), stays in place.
        content.translate(1, 1);
    }
    const QString label = text();
    const QPixmap image = CurrentImage();

    if (!image.isNull()) {
        const QSize imageSize = image.deviceIndependentSize().toSize();
        QRect imageRect = content;
        // Beside a caption the image keeps to the left in a column of its own width; alone it is
        // centred in the whole button.
        if (!label.isEmpty()) {
            imageRect = QRect(content.left() + kImageHorzMargin, content.top(), imageSize.width(),
                              content.height());
        }
        // The lower limit of 0 keeps an oversized image at the top left instead of pushing its
        // start outside. An image 16 high in an area 30 high gets dy = 7.
        const int dx = std::max(0, (imageRect.width() - imageSize.width()) / 2);
        const int dy = std::max(0, (imageRect.height() - imageSize.height()) / 2);
        painter.drawPixmap(imageRect.left() + dx, imageRect.top() + dy, image);
    }

    const QRect textRect = TextRect(content);
    // This has to come before the caption is drawn, since the choice between mnemonic and ellipsis
    // below reads its result.
    UpdateOverflowToolTip(textRect);
    if (!label.isEmpty()) {
        int flags = 0;
        QString shown = label;
        if (IsMultiLine(label)) {
            flags = Qt::TextWordWrap | Qt::AlignTop | Qt::TextShowMnemonic;
        } else {
            flags = Qt::TextSingleLine | Qt::AlignVCenter;
            if (m_overflowToolTip.isEmpty()) {
                flags |= Qt::TextShowMnemonic;
            } else {
                // A shortened caption is drawn without TextShowMnemonic, so its markers must be
                // removed or they would appear as "&" characters.
                shown = QFontMetrics(font()).elidedText(WithoutMnemonics(label), Qt::ElideRight,
                                                        textRect.width());
            }
        }
        switch (m_align) {
            case Align::Left:
                flags |= Qt::AlignLeft;
                break;
            case Align::Right:
                flags |= Qt::AlignRight;
                break;
            case Align::Center:
                flags |= Qt::AlignHCenter;
                break;
        }
        painter.setFont(font());
        if (!isEnabled() && m_grayDisabled) {
            // Engraved look: a light copy one pixel down and right, then the caption itself over
            // it in the disabled colour.
            painter.setPen(palette().light().color());
            painter.drawText(textRect.translated(1, 1), flags, shown);
            painter.setPen(palette().color(QPalette::Disabled, QPalette::ButtonText));
        } else {
            QColor color = m_textColor.isValid() ? m_textColor : palette().buttonText().color();
            if (IsHighlighted() && m_textHotColor.isValid()) {
                color = m_textHotColor;
            }
            painter.setPen(color);
        }
        painter.drawText(textRect, flags, shown);
    }

    if (m_drawFocus && hasFocus()) {
        QStyleOptionFocusRect focus;
        focus.initFrom(this);
        focus.rect = rect().adjusted(2, 2, -2, -2);
        style()->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, &painter, this);
    }
}

void CVXMFCButton::resizeEvent(QResizeEvent* e) {
    QPushButton::resizeEvent(e);
    update();
}

bool CVXMFCButton::event(QEvent* e) {
    if (e->type() == QEvent::ToolTip && !m_overflowToolTip.isEmpty()) {
        // A caption cut by the ellipsis shows in full, followed by the panel's tooltip.
        const auto* help = static_cast<QHelpEvent*>(e);
        QString tip = m_overflowToolTip.toHtmlEscaped();
        if (!toolTip().isEmpty()) {
            // The caption is escaped so that a "<" in it is not read as markup. Passing both texts
            // to one arg call fills the places in a single pass, so a "%2" inside the caption is
            // left alone.
            tip = QStringLiteral("<b>%1</b><br>%2").arg(tip, toolTip());
        }
        QToolTip::showText(help->globalPos(), tip, this);
        // Returning here keeps the base class from putting up its own tooltip instead.
        return true;
    }
    return QPushButton::event(e);
}

// Qt calls this during a click, before clicked is emitted. The space key on an automatic check box
// does not come through here; keyReleaseEvent toggles it directly.
void CVXMFCButton::nextCheckState() {
    // Only the automatic styles change their check state on a click; the others leave it to
    // their owner and only report the click.
    if (m_autoCheck) {
        QPushButton::nextCheckState();
    }
}

void CVXMFCButton::mouseReleaseEvent(QMouseEvent* e) {
    const bool before = isChecked();
    // The base class performs the click, so comparing the state before and after shows whether it
    // changed anything. A release outside the button, for example, does not.
    QPushButton::mouseReleaseEvent(e);
    if (isChecked() != before) {
        UpdateRadioTabStops();
        if (m_threeState) {
            // A click leads only to checked or unchecked; the indeterminate state is entered
            // through SetCheck.
            m_indeterminate = false;
        }
        update();
    }
}

void CVXMFCButton::keyPressEvent(QKeyEvent* e) {
    if (m_autoCheck && parentWidget() != nullptr) {
        const int key = e->key();
        if (key == Qt::Key_Space && m_kind == Kind::CheckBox) {
            // Space only presses the box here; the toggle waits for keyReleaseEvent. The event
            // still goes on to the base class.
            setDown(true);
            repaint();
        } else if (m_kind == Kind::RadioButton && (key == Qt::Key_Left || key == Qt::Key_Up ||
                                                   key == Qt::Key_Right || key == Qt::Key_Down)) {
            // Left and up go to the previous member, right and down to the next. The key is
            // consumed even if nothing moved, so that the base class does not act on the arrow as
            // well.
            MoveRadioCheck(key == Qt::Key_Left || key == Qt::Key_Up ? -1 : 1);
            UpdateRadioTabStops();
            e->accept();
            return;
        }
    }
    QPushButton::keyPressEvent(e);
}

void CVXMFCButton::keyReleaseEvent(QKeyEvent* e) {
    if (m_autoCheck && parentWidget() != nullptr && m_kind == Kind::CheckBox &&
        e->key() == Qt::Key_Space) {
        // A held key can send repeated releases. They are swallowed, so holding space toggles
        // once.
        if (!e->isAutoRepeat()) {
            // The toggle and its single click command happen here, on the key's release.
            m_indeterminate = false;
            setDown(false);
            setChecked(!isChecked());
            repaint();
            // Emitted last, so that a connected slot finds the new check state already in place.
            // The base class is skipped, as it would produce a second click.
            emit clicked(isChecked());
        }
        e->accept();
        return;
    }
    QPushButton::keyReleaseEvent(e);
}

// Collects the radio buttons that belong together, normally including this one: the members of its
// QButtonGroup, or else the siblings that are in no group either. With neither a group nor a
// parent the list is empty. The list's order is the order the arrow keys follow.
std::vector<CVXMFCButton*> CVXMFCButton::RadioGroup() const {
    std::vector<CVXMFCButton*> members;
    if (QButtonGroup* buttonGroup = group()) {
        for (QAbstractButton* button : buttonGroup->buttons()) {
            auto* member = qobject_cast<CVXMFCButton*>(button);
            if (member != nullptr && member->IsRadioButton()) {
                members.push_back(member);
            }
        }
    } else if (QWidget* parent = parentWidget()) {
        for (QObject* child : parent->children()) {
            auto* member = qobject_cast<CVXMFCButton*>(child);
            if (member != nullptr && member->IsRadioButton() && member->group() == nullptr) {
                members.push_back(member);
            }
        }
    }
    return members;
}

bool CVXMFCButton::MoveRadioCheck(int direction) {
    const std::vector<CVXMFCButton*> members = RadioGroup();
    const auto self = std::find(members.begin(), members.end(), this);
    if (self == members.end()) {
        return false;
    }
    const auto count = static_cast<long>(members.size());
    const long index = self - members.begin();
    // The neighbour in the walk's direction, around the group, skipping hidden and disabled
    // buttons; this button itself when there is none.
    CVXMFCButton* target = this;
    for (long step = 1; step < count; ++step) {
        // In C++ the remainder of a negative number is negative, so count is added before the
        // second modulo. From index 0 of 3 going back, -1 % 3 is -1, then 2, which is the last
        // member.
        const long next = ((index + direction * step) % count + count) % count;
        CVXMFCButton* candidate = members[static_cast<std::size_t>(next)];
        if (candidate->isEnabled() && !candidate->isHidden()) {
            target = candidate;
            break;
        }
    }
    // With no usable neighbour the target is this button: if it is already checked nothing
    // happens, otherwise it gets checked itself.
    if (!target->isEnabled() || !target->IsRadioButton() || target->isChecked()) {
        return false;
    }
    // Checking first lets exclusivity clear the old button before focus moves. setChecked alone
    // emits no clicked, so it is sent by hand for owners that listen to it.
    target->setChecked(true);
    target->setFocus(Qt::OtherFocusReason);
    emit target->clicked(true);
    return true;
}

void CVXMFCButton::UpdateRadioTabStops() {
    if (m_kind != Kind::RadioButton || !isEnabled()) {
        return;
    }
    // Tab reaches the group only at its checked button.
    for (CVXMFCButton* member : RadioGroup()) {
        // StrongFocus accepts Tab and mouse, ClickFocus only the mouse. The policies must
        // therefore be set again after the check moves, as SetCheck, the mouse release and the
        // arrow keys do.
        member->setFocusPolicy(member->isChecked() ? Qt::StrongFocus : Qt::ClickFocus);
    }
}

}  // namespace vexalo
