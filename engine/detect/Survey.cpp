#include "engine/detect/Survey.h"

#include <utility>

#include "engine/media/XorImage.h"

SurveyResult Survey(const std::vector<const MemberImage*>& members, bool complete,
                    std::uint64_t maxRead, const SurveyProgress& progress,
                    const std::atomic<bool>* cancel) {
    MemberSurvey found = SurveyMembers(members, complete, maxRead, progress, cancel);
    SurveyResult survey;
    survey.agreement = std::move(found.agreement);
    survey.items = std::move(found.items);
    survey.hints = std::move(found.hints);
    survey.counts = std::move(found.counts);
    survey.pairs = std::move(found.pairs);
    survey.cancelled = found.cancelled;
    // With one member left out, the XOR of the others is that member wherever they share a
    // start: the survey searched it as one more member (computing it from the windows it read),
    // and the proofs read it through this stand-in.
    if (!complete) {
        survey.standIn = XorOfMembers(members, "the missing member, rebuilt");
    }
    return survey;
}
