#pragma once

#include <QString>
#include <QWidget>

#include "platform/DialogUnits.h"
#include "platform/VexaloMessages.h"

class QGroupBox;
class QLabel;

namespace vexalo {

class CVXMFCButton;

// The base of the seven panels shown in the main window's panel area (one per tab).
//
// The panel object, and with it its members (the settings it shows), exists as long as the
// main window. Its window, that is its controls, is made the first time its tab is shown:
// Create() builds them with OnInitDialog(), and from then on the main window only hides and
// shows the panel. Values move between controls and members only through UpdateData:
// UpdateData(true) takes the controls' values into the members, UpdateData(false) shows the
// members in the controls; a panel implements both directions in DoDataExchange.
//
// Controls are placed in dialog units of the dialog font (MapDialogRect, AddControl) and carry
// their identifier as object name ("1011"), so Control(1011) finds them.
//
// Every user action goes to the main window as a message: SendMessageToParent is a direct,
// synchronous call; PostMessageToParent queues it.
//
// Keys: the panels' common key filter sits before every control of the panel: Escape is
// swallowed and Enter moves on like Tab, so neither key closes anything.
class CPanelDialog : public QWidget {
    Q_OBJECT

public:
    // templateId is the panel's identifier: the identifier of its tab button, which is also the
    // string-table number of its title.
    explicit CPanelDialog(int templateId, QWidget* parent = nullptr);
    ~CPanelDialog() override;

    CPanelDialog(const CPanelDialog&) = delete;
    CPanelDialog& operator=(const CPanelDialog&) = delete;

    int TemplateId() const { return m_templateId; }

    // Makes the panel's window a hidden child of `parent` and builds its controls. Runs once;
    // later calls only answer whether the window exists. False when the controls could not be
    // made (the main window then gives up).
    bool Create(QWidget* parent);
    bool HasWindow() const { return m_hasWindow; }

    // saveAndValidate true: controls to members; false: members to controls. Does nothing and
    // answers false while the panel has no window or is already inside a data exchange.
    bool UpdateData(bool saveAndValidate = true);
    bool InDataExchange() const { return m_exchangeDepth > 0; }

    // The main window forwards its timer 0 (every 250 ms) to the shown panel; panels poll their
    // controls on it. Does nothing by default.
    virtual void OnTimer(int timerId);
    // A click of one of the panel's buttons made by AddPushButton or AddCheckBox, with its
    // identifier. Does nothing by default.
    virtual void OnCommand(int controlId);

    // To the main window, the first message target in the parent chain; 0 when there is none.
    LResult SendMessageToParent(UserMessage message, WParam wParam = 0, LParam lParam = 0);
    void PostMessageToParent(UserMessage message, WParam wParam = 0, LParam lParam = 0);

    // The control with this identifier, or null.
    QWidget* Control(int id) const;
    template <class T>
    T* ControlAs(int id) const {
        return qobject_cast<T*>(Control(id));
    }

    // Dialog units of the panel's font.
    DialogUnits Units() const { return DialogUnits(font()); }
    QRect MapDialogRect(int x, int y, int width, int height) const;

signals:
    // After every data exchange that ran, with its direction.
    void dataExchanged(bool saveAndValidate);

protected:
    // Builds the controls; false when that failed. The default builds nothing.
    virtual bool OnInitDialog();
    // Both directions of the data exchange; the default moves nothing.
    virtual void DoDataExchange(bool saveAndValidate);
    // A control of type T with the identifier `id` (0: none) at x, y, width, height in dialog
    // units.
    template <class T>
    T* AddControl(int id, int x, int y, int width, int height) {
        auto* control = new T(this);
        PlaceControl(control, id, x, y, width, height);
        return control;
    }
    void PlaceControl(QWidget* control, int id, int x, int y, int width, int height);
    QGroupBox* AddGroupBox(const QString& caption, int x, int y, int width, int height);
    QLabel* AddStatic(int id, const QString& text, int x, int y, int width, int height);
    // The panels' push button (semi-flat, no focus rectangle) and check box (borderless, with
    // the off and on images); a click runs OnCommand with the identifier.
    CVXMFCButton* AddPushButton(int id, const QString& text, int x, int y, int width, int height);
    CVXMFCButton* AddCheckBox(int id, const QString& text, int x, int y, int width, int height);

private:
    int m_templateId;
    bool m_hasWindow = false;
    int m_exchangeDepth = 0;
};

}  // namespace vexalo
