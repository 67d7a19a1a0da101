#pragma once

// The program's own texts, stored as Windows-1251 bytes: the trace formats (each with its
// "%5u - " prefix where a record starts a line) and the Russian texts of the window.
// messages.cpp is the one file compiled with -fexec-charset=CP1251.

namespace krt::msg {

// Trace records. Arguments as named after each.
extern const char kPortClosed[];  // "%5u - Закрыт порт\n"; elapsed
extern const char kPortOpened[];  // "%5u - Открыт порт: "; elapsed (then the name and "\n")
extern const char kWriteStart[];  // "%5u - ЗАПИСЬ: начало\n"; elapsed (then a byte listing)
extern const char kQueryStart[];  // "%5u - Запрос: начало\n"; elapsed
extern const char kWriteMore[];   // "%5u - Запись: довесок %u\n"; elapsed, size
extern const char kReceived[];  // "%5u - Приём: получено %u байт\n"; elapsed, count
extern const char kParseJust[];     // "%5u - ERROR: parse %u, just %u bytes\n"
extern const char kParseType[];     // "%5u - ERROR: parse %u, PackType %u\n"
extern const char kParseLen[];      // "%5u - ERROR: parse %u, PLen %u\n"
extern const char kParseKrtNum[];   // "%5u - ERROR: parse %u, KRTNum %u\n"
extern const char kParseFrNum[];    // "%5u - ERROR: parse %u, FrNum %u\n"
extern const char kParseCrc[];      // "%5u - ERROR: parse %u, CRC\n"
extern const char kParseLabel[];    // "%5u - ERROR: parse PackAnswer4\n"
extern const char kParseBattery[];  // "%5u - ERROR: parse PackAnswer8\n"

// Window texts.
extern const char kAppTitle[];        // "Конфигурация КРТ"
extern const char kPortErrorText[];   // "COM-порт недоступен"
extern const char kPortErrorTitle[];  // "Ошибка"

}  // namespace krt::msg
