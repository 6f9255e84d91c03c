/*
 * Puts the shared CWebRequest behind IMemberWeb; while no instance exists, a start fails, the
 * fetch reads as not busy and the answer is empty.
 */
#include "MemberWeb.h"

#include "CWebRequest.h"

bool CWebRequestMemberWeb::Start(const std::string& strUrl) {
    CWebRequest* request = CWebRequest::Instance();
    return request != nullptr && request->Start(strUrl.c_str(), 1);
}

bool CWebRequestMemberWeb::IsBusy() const {
    const CWebRequest* request = CWebRequest::Instance();
    return request != nullptr && request->IsBusy() != 0;
}

std::string CWebRequestMemberWeb::GetAnswer() const {
    const CWebRequest* request = CWebRequest::Instance();
    // A std::string must not be built from a null pointer.
    if (request == nullptr || request->GetBody() == nullptr) return {};
    return std::string(request->GetBody());
}
