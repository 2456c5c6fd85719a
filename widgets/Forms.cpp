// The home of what Forms.h and Widgets.h promise that no toolkit has a say
// in, the same for every implementation: the component list, the
// application's forms and its main form, and how a handler's exception
// reaches the error box. Each implementation (widgets/qt/, widgets/win32/)
// supplies only what its toolkit does differently.

#include "widgets/Forms.h"
#include "widgets/Widgets.h"

#include "io/EInOutError.h"

#include <stdexcept>

namespace brennic {

TApplication* Application = nullptr;

TComponent::TComponent(TForm* owner, const char* name) : owner_(owner), name_(name ? name : "")
{
    if (owner_)
        owner_->components_.push_back(this);
}

TComponent::~TComponent()
{
    if (owner_)
        std::erase(owner_->components_, this);
}

TForm::~TForm()
{
    // Each component leaves the list as it goes, and goes before the form's
    // own window, which holds the component's.
    while (!components_.empty())
        delete components_.back();
}

TApplication::TApplication(const char* programPath) : impl_(StartToolkit(programPath))
{
    Application = this;
}

TApplication::~TApplication()
{
    // The forms go while the toolkit is still there.
    forms_.clear();
    if (Application == this)
        Application = nullptr;
}

void TApplication::Adopt(TForm* form)
{
    forms_.emplace_back(form);
    if (!MainForm)
        MainForm = form;
    Adopted(*form);
}

void TApplication::Dispatch(const TNotifyEvent& handler) noexcept
{
    try {
        handler();
    } catch (const std::exception& e) {
        ShowException(e);
    } catch (...) {
        ShowException(std::runtime_error("Unknown exception"));
    }
}

void TApplication::ShowException(const std::exception& e)
{
    try {
        ShowErrorBox(ErrorBoxText(e.what()));
    } catch (...) {
        // Nothing is left to tell the user with; the program goes on.
    }
}

TOpenDialog::TOpenDialog(TForm* owner, const char* name, const std::string& fileName)
    : TComponent(owner, name), FileName(fileName)
{
}

} // namespace brennic
