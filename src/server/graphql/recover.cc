#include "server/graphql/recover.h"

#include <string>

#include "logging/logger.h"

namespace server {

graphql::GraphQLError DefaultRecover(const graphql::execution::Fault& fault) {
  std::string text = fault.what + "\n\n" + fault.stack_trace;
  if (text.back() != '\n') text.push_back('\n');
  logging::WriteUnprefixed(std::move(text));
  graphql::GraphQLError error;
  error.message = "internal system error";
  error.kind = graphql::ErrorKind::kFault;
  return error;
}

}  // namespace server
