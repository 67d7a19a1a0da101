// Compiled with -fexec-charset=CP1251: the literals below become Windows-1251 bytes while this
// file stays readable UTF-8.
#include "trace/messages.h"

namespace krt::msg {

// Each format's leading %5u takes Trace::Elapsed(), padded to at least five columns, so 42 prints
// as "   42"; every argument must be unsigned to match %u.
const char kPortClosed[] = "%5u - Закрыт порт\n";
const char kPortOpened[] = "%5u - Открыт порт: ";
const char kWriteStart[] = "%5u - ЗАПИСЬ: начало\n";
const char kQueryStart[] = "%5u - Запрос: начало\n";
const char kWriteMore[] = "%5u - Запись: довесок %u\n";
const char kReceived[] = "%5u - Приём: получено %u байт\n";
const char kParseJust[] = "%5u - ERROR: parse %u, just %u bytes\n";
const char kParseType[] = "%5u - ERROR: parse %u, PackType %u\n";
const char kParseLen[] = "%5u - ERROR: parse %u, PLen %u\n";
const char kParseKrtNum[] = "%5u - ERROR: parse %u, KRTNum %u\n";
const char kParseFrNum[] = "%5u - ERROR: parse %u, FrNum %u\n";
const char kParseCrc[] = "%5u - ERROR: parse %u, CRC\n";
// These last two formats take only the elapsed time.
const char kParseLabel[] = "%5u - ERROR: parse PackAnswer4\n";
const char kParseBattery[] = "%5u - ERROR: parse PackAnswer8\n";

// No format specifiers here; being Windows-1251 bytes, these need decoding, as Cp1251ToUtf8 does,
// before use as UTF-8 text.
const char kAppTitle[] = "Конфигурация КРТ";
const char kPortErrorText[] = "COM-порт недоступен";
const char kPortErrorTitle[] = "Ошибка";

}  // namespace krt::msg
