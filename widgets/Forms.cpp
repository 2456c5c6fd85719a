// What Forms.h promises that no toolkit has a say in, the same for every
// implementation: the component list, and how a handler's exception reaches
// the error box.

#include "widgets/Forms.h"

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

} // namespace brennic
