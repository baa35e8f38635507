/*
 * Moves strings on and off a linked stack of heap nodes, for a plugin working on a stack it is
 * handed and for a stack that owns its nodes. Both go through the same two helpers, so nodes are
 * made with calloc and released with free on either side. Numbers travel as decimal text.
 */
#include "platform/nsis/nsis.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace nsis {
namespace {

// Text is cut to size - 1 bytes: with a stringSize of 4, "abcdef" is kept as "abc". Returns null
// when allocation fails, and the callers then leave the stack as it was.
stack_t* NewNode(int stringSize, const std::string& text) {
    const size_t size = stringSize > 0 ? static_cast<size_t>(stringSize) : 1;
    auto* node = static_cast<stack_t*>(std::calloc(1, sizeof(stack_t) + size));
    if (!node)
        return nullptr;
    const size_t n = std::min(text.size(), size - 1);
    std::memcpy(node->text, text.data(), n);
    node->text[n] = '\0';
    return node;
}

std::optional<std::string> PopNode(stack_t** top) {
    if (!top || !*top)
        return std::nullopt;
    stack_t* node = *top;
    *top = node->next;
    std::string text = node->text;
    std::free(node);
    return text;
}

} // namespace

std::optional<std::string> PluginContext::PopString() {
    auto text = PopNode(stacktop);
    if (text && stringSize > 0 && text->size() > static_cast<size_t>(stringSize - 1))
        text->resize(static_cast<size_t>(stringSize - 1));
    return text;
}

void PluginContext::PushString(const std::string& text) {
    if (!stacktop)
        return;
    if (stack_t* node = NewNode(stringSize, text)) {
        node->next = *stacktop;
        *stacktop = node;
    }
}

void PluginContext::PushInt(int value) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%d", value);
    PushString(buffer);
}

// Parsing stops at the first character that is not a digit, so "12x" gives 12 and text without
// digits gives 0.
int32_t DecimalNumber(const std::string& text) {
    size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+'))
        negative = text[i++] == '-';
    int64_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + (text[i] - '0');
        // "-2147483648" reaches this limit exactly and negates to INT32_MIN; without the sign it
        // is lowered to INT32_MAX below.
        if (value > 0x80000000LL) // beyond the range: keep the bits of a 32-bit wrap out of it
            value = 0x80000000LL;
    }
    if (negative)
        value = -value;
    if (value > INT32_MAX)
        value = INT32_MAX;
    return static_cast<int32_t>(value);
}

Stack::~Stack() {
    Clear();
}

void Stack::Push(const std::string& text) {
    if (stack_t* node = NewNode(stringSize_, text)) {
        node->next = top_;
        top_ = node;
    }
}

void Stack::PushArguments(const std::vector<std::string>& args) {
    // Last to first, so {"a", "b"} pops as "a", then "b".
    for (auto it = args.rbegin(); it != args.rend(); ++it)
        Push(*it);
}

std::optional<std::string> Stack::Pop() {
    return PopNode(&top_);
}

size_t Stack::Size() const {
    size_t n = 0;
    for (const stack_t* p = top_; p; p = p->next)
        ++n;
    return n;
}

void Stack::Clear() {
    // The test is whether a node came off, so an empty string does not end the loop early.
    while (PopNode(&top_)) {
    }
}

} // namespace nsis
