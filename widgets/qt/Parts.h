#pragma once
// What the Qt implementation's own files share, and nothing else sees: the
// text conversions, the form's window with its tab stops, and the names the
// tests find the controls by.

#include "widgets/Forms.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <string>
#include <utility>
#include <vector>

namespace brennic {

// Texts cross the layer as UTF-8.
inline QString ToQt(const std::string& text)
{
    return QString::fromStdString(text);
}

inline std::string FromQt(const QString& text)
{
    return text.toStdString();
}

// The window of a TForm.
class FormWindow : public QWidget {
public:
    explicit FormWindow(TForm* form);

    // Controls register here; Tab walks them by ascending number.
    void AddTabStop(int tabOrder, QWidget* control);

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    TForm* form_;
    std::vector<std::pair<int, QPointer<QWidget>>> tabStops_;
};

FormWindow* WindowOf(TForm* form);

// The component's name, as the object name tests and tools find it by.
void SetObjectName(QObject* object, const std::string& name);

} // namespace brennic
