#include "features/blocking/blocking_services.h"

namespace murvello {

BlockingServices::BlockingServices(state::Scope& scope, QObject* parent)
    : QObject(parent), scope_(scope), personal_(new BlockingSubjectRef(PersonalBlockingSubject::instance(), this)),
      messenger_(new SnackMessenger(this)) {}

}  // namespace murvello
