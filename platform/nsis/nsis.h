#pragma once
// The installer's plug-in contract: every export has one signature, takes its arguments from the
// installer's string stack (first argument of the script call on top) and pushes its results back. Texts
// on the stack are 8-bit; a node holds up to the installer's string size bytes with the terminator.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace nsis {

// A window of the installer: an integer handle, as the script passes it in decimal.
using Hwnd = uint32_t;

struct stack_t {
    stack_t* next;
    char text[1]; // string size bytes in truth
};

using PluginFunction = void (*)(Hwnd hwndParent, int stringSize, char* variables, stack_t** stacktop,
                                void* extra);

// The values every export stores first; the stack routines below work on them.
struct PluginContext {
    int stringSize = 0;
    stack_t** stacktop = nullptr;
    char* variables = nullptr;

    void Store(int size, stack_t** top, char* vars) {
        stringSize = size;
        stacktop = top;
        variables = vars;
    }
    // Pops the top text; nothing when the stack is empty. At most stringSize - 1 bytes are taken.
    std::optional<std::string> PopString();
    void PushString(const std::string& text);
    // Pushes a number as decimal text ("%d").
    void PushInt(int value);
};

// A signed 32-bit decimal number at the start of a text: leading white space skipped, reading stops at
// the first character that cannot continue the number; no number gives 0 (so does "0x10").
int32_t DecimalNumber(const std::string& text);

// The installer's side of the stack: pushes in the script's order, pops what the plug-in left.
class Stack {
public:
    explicit Stack(int stringSize = 1024) : stringSize_(stringSize) {}
    ~Stack();
    Stack(const Stack&) = delete;
    Stack& operator=(const Stack&) = delete;

    void Push(const std::string& text);
    // Pushes a call's arguments so that the first is on top.
    void PushArguments(const std::vector<std::string>& args);
    std::optional<std::string> Pop();
    size_t Size() const;
    void Clear();

    int StringSize() const { return stringSize_; }
    stack_t** Top() { return &top_; }
    char* Variables() { return variables_.data(); }

private:
    int stringSize_;
    stack_t* top_ = nullptr;
    std::vector<char> variables_ = std::vector<char>(25 * 1024);
};

// Calls an export with the installer's values.
inline void Call(PluginFunction f, Hwnd hwndParent, Stack& stack) {
    f(hwndParent, stack.StringSize(), stack.Variables(), stack.Top(), nullptr);
}

} // namespace nsis
