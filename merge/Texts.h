#pragma once
// Every text the merge shows its user, in one place. They are exact to the
// letter, slips included ("Непрвильный", the missing "!" of the first
// image message): users' scripts and habits know them as they are.

namespace brennic::texts {

// Status lines.
inline constexpr char kBackingUpSettings[] = "Делаю BackUp .backup";
inline constexpr char kBackingUpKeys[] = "Делаю BackUp .backup1";
inline constexpr char kOpening[] = "Открываю файлы на чтение";
inline constexpr char kAddingSettings[] = "Добавляю настройки";
inline constexpr char kAddingKeys[] = "Добавляю ключи";
inline constexpr char kDone[] = "Готово!";
// Followed by the name the replaced image is kept under.
inline constexpr char kKeptReplaced[] = "Сохранил заменённый образ: ";

// Size messages, one set per operation.
inline constexpr char kWrongImageSettings[] = "Неправильный файл софта";
inline constexpr char kWrongDataSettings[] = "Неправильный файл данных";
inline constexpr char kWrongImageKeys[] = "Неправильный файл софта!";
inline constexpr char kWrongKeys[] = "Неправильный файл ключей!";
inline constexpr char kWrongImageBoth[] = "Непрвильный файл софта!";
inline constexpr char kWrongDataBoth[] = "Неправильный файл данных!";

} // namespace brennic::texts
