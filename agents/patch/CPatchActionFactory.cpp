// The script keywords and the actions they make. A new action kind is one more row.
#include "CPatchAction.h"

#include "CExtractAction.h"
#include "CGetAction.h"
#include "CSimpleActions.h"
#include "CUpdateAction.h"
#include "CVersionInfo.h"

#include <functional>
#include <map>

namespace {

using Maker = std::function<std::unique_ptr<CPatchAction>()>;

// Captures nothing but the type, so each call of the maker yields a fresh action in its default
// state.
template <class T>
Maker Make() {
    return [] { return std::make_unique<T>(); };
}

const std::map<std::string, Maker>& Makers() {
    // Built on the first call, which C++ makes thread-safe. Server selection has no row, because
    // the procedure creates that action itself.
    static const std::map<std::string, Maker> makers = {
        {"Get", Make<CGetAction>()},
        {"Extract", Make<CExtractAction>()},
        {"Update", Make<CUpdateAction>()},
        {"Execute", Make<CExecuteAction>()},
        {"Check", Make<CCheckAction>()},
        {"Erase", Make<CEraseAction>()},
        {"Move", Make<CMoveAction>()},
        {"Restart", Make<CRestartAction>()},
    };
    return makers;
}

}  // namespace

std::unique_ptr<CPatchAction> CreatePatchAction(const std::string& keyword) {
    auto it = Makers().find(keyword);
    if (it == Makers().end()) return nullptr;
    // The new action has no patch object yet; until SetPatch is called, SizeAsNamed answers 0.
    return it->second();
}
