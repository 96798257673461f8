/*
 * Maps a status code and Location value to a judgement; the order of tests settles overlaps, so
 * 100 with a Location stays interim and 200 with a Location is a redirect.
 */
#include "upload/http/reply_judgement.h"

namespace tovelin {

ReplyJudgement judgeReply(int statusCode, std::string_view location)
{
    if (statusCode == 100) {
        return ReplyJudgement::Interim;
    }
    if (!location.empty() || (statusCode >= 300 && statusCode <= 399 && statusCode != 304)) {
        return ReplyJudgement::Redirect;
    }
    if (statusCode >= 200 && statusCode <= 299) {
        return ReplyJudgement::Success;
    }
    return ReplyJudgement::HttpError;
}

} // namespace tovelin
