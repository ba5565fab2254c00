#pragma once

// What the window shows when no instance slot could be taken (or start-up could not prepare
// the store or the window): the reason and a button that ends the process with code 1. It
// needs nothing of the provider container, the preference store or the window options.

#include <QWidget>

#include <functional>

class QPushButton;

namespace nalvo {

class StorageUnavailableView final : public QWidget {
public:
    // onExit ends the process; the default leaves at once with code 1.
    explicit StorageUnavailableView(QWidget* parent = nullptr, std::function<void()> onExit = {});

    QPushButton* exitButton() const { return exit_; }

    static void exitNow();

private:
    QPushButton* exit_ = nullptr;
};

} // namespace nalvo
