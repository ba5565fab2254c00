#include "core/theme/input_modality.h"

#include <QApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QPointer>
#include <QWidget>

namespace nalvo {

namespace {

class InputWatch final : public QObject {
public:
    // The application's watch (made with the first question; it ends with the application).
    static InputWatch* instance()
    {
        static QPointer<InputWatch> watch;
        QCoreApplication* app = QCoreApplication::instance();
        if (!watch && app) {
            watch = new InputWatch;
            watch->setParent(app);
            app->installEventFilter(watch);
        }
        return watch;
    }

    bool keyboard() const { return keyboard_; }

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        switch (event->type()) {
        case QEvent::KeyPress: {
            const int key = static_cast<QKeyEvent*>(event)->key();
            // A modifier alone (Ctrl held for a click) is no move to the keyboard.
            if (key != Qt::Key_Control && key != Qt::Key_Shift && key != Qt::Key_Alt && key != Qt::Key_Meta)
                setKeyboard(true);
            break;
        }
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick:
        case QEvent::TouchBegin:
            setKeyboard(false);
            break;
        default:
            break;
        }
        return false;
    }

private:
    void setKeyboard(bool keyboard)
    {
        if (keyboard_ == keyboard)
            return;
        keyboard_ = keyboard;
        // The ring comes or goes where the focus is.
        if (QWidget* f = QApplication::focusWidget())
            f->update();
    }

    bool keyboard_ = true;
};

} // namespace

bool keyboardInUse()
{
    const InputWatch* watch = InputWatch::instance();
    return !watch || watch->keyboard();
}

void watchInputModality()
{
    InputWatch::instance();
}

} // namespace nalvo
