// The root resolver: the one place where the GraphQL layer meets the
// attendance domain.
//
// Each field operation forwards its arguments, unchanged and in schema
// order, to one domain operation and hands that operation's record and
// error back unchanged; an absent optional selfie photo becomes an empty
// text. The resolvers hold no state and read nothing from the request.
// Three queries have no implementation: they fail every call by throwing,
// which the executable schema contains at the field.
//
// Thread safety: stateless; safe to call from any number of threads.
#ifndef ABSENSI_GRAPH_RESOLVER_RESOLVER_H_
#define ABSENSI_GRAPH_RESOLVER_RESOLVER_H_

#include <memory>

#include "graph/generated/resolvers.h"

namespace graph::resolver {

class Resolver : public generated::ResolverRoot {
 public:
  // A new resolver on every call; like the root, it holds nothing.
  std::unique_ptr<generated::MutationResolver> Mutation() const override;
  std::unique_ptr<generated::QueryResolver> Query() const override;
};

}  // namespace graph::resolver

#endif  // ABSENSI_GRAPH_RESOLVER_RESOLVER_H_
