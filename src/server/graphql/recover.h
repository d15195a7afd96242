// What a client and the log see of a fault: the GraphQL server's recover
// function, for faults contained at a field and for those that escape the
// transport.
//
// Thread safety: safe from any thread.
#ifndef ABSENSI_SERVER_GRAPHQL_RECOVER_H_
#define ABSENSI_SERVER_GRAPHQL_RECOVER_H_

#include "graphql/error.h"
#include "graphql/execution/resolver.h"

namespace server {

// Writes the fault's text, an empty line and the stack trace to standard
// error in one write, so that concurrent faults do not interleave, and
// answers "internal system error" with no code: the fault's detail stays
// off the wire.
graphql::GraphQLError DefaultRecover(const graphql::execution::Fault& fault);

}  // namespace server

#endif  // ABSENSI_SERVER_GRAPHQL_RECOVER_H_
