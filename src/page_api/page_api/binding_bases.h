// The family interfaces of the page API and CVApiBindingBase, which gathers them; the browser and the
// renderer instantiate them with their own classes. Every member is expanded from the one table in
// page_function_table.h, and every member has the same default body: its by-value arguments are
// destroyed (a reply handle among them is released without a reply) and it throws
// std::logic_error("The method or operation is not implemented."). It neither logs nor replies: an
// implementing class overrides what it answers.
#pragma once

#include <stdexcept>

#include "page_api/page_function_table.h"

namespace com::corvelant::client::ui {

inline constexpr const char* kNotImplemented = "The method or operation is not implemented.";

// Declares, for each page function of family `want`, a virtual member with the default body.
#define CV_PAGE_API_DECLARE_IN(want, family, name, params) \
    CV_PAGE_API_WHEN(CV_PAGE_API_SAME(family, want))(      \
        virtual void name params { throw std::logic_error(kNotImplemented); })

#define CV_PAGE_FUNCTION(family, name, params) CV_PAGE_API_DECLARE_IN(Account, family, name, params)
template <class Impl>
class CVBindingBaseAccount {
public:
    virtual ~CVBindingBaseAccount() = default;
    CV_PAGE_API_LISTS(CV_PAGE_API_NAMES)
};
#undef CV_PAGE_FUNCTION

#define CV_PAGE_FUNCTION(family, name, params) CV_PAGE_API_DECLARE_IN(Audio, family, name, params)
template <class Impl>
class CVBindingBaseAudio {
public:
    virtual ~CVBindingBaseAudio() = default;
    CV_PAGE_API_LISTS(CV_PAGE_API_NAMES)
};
#undef CV_PAGE_FUNCTION

#define CV_PAGE_FUNCTION(family, name, params) CV_PAGE_API_DECLARE_IN(Channel, family, name, params)
template <class Impl>
class CVBindingBaseChannel {
public:
    virtual ~CVBindingBaseChannel() = default;
    CV_PAGE_API_LISTS(CV_PAGE_API_NAMES)
};
#undef CV_PAGE_FUNCTION

#define CV_PAGE_FUNCTION(family, name, params) CV_PAGE_API_DECLARE_IN(Client, family, name, params)
template <class Impl>
class CVBindingBaseClient {
public:
    virtual ~CVBindingBaseClient() = default;
    CV_PAGE_API_LISTS(CV_PAGE_API_NAMES)
};
#undef CV_PAGE_FUNCTION

#define CV_PAGE_FUNCTION(family, name, params) CV_PAGE_API_DECLARE_IN(General, family, name, params)
template <class Impl>
class CVBindingBaseGeneral {
public:
    virtual ~CVBindingBaseGeneral() = default;
    CV_PAGE_API_LISTS(CV_PAGE_API_NAMES)
};
#undef CV_PAGE_FUNCTION

#define CV_PAGE_FUNCTION(family, name, params) CV_PAGE_API_DECLARE_IN(Hotkey, family, name, params)
template <class Impl>
class CVBindingBaseHotkey {
public:
    virtual ~CVBindingBaseHotkey() = default;
    CV_PAGE_API_LISTS(CV_PAGE_API_NAMES)
};
#undef CV_PAGE_FUNCTION

#define CV_PAGE_FUNCTION(family, name, params) CV_PAGE_API_DECLARE_IN(Identity, family, name, params)
template <class Impl>
class CVBindingBaseIdentity {
public:
    virtual ~CVBindingBaseIdentity() = default;
    CV_PAGE_API_LISTS(CV_PAGE_API_NAMES)
};
#undef CV_PAGE_FUNCTION

#define CV_PAGE_FUNCTION(family, name, params) CV_PAGE_API_DECLARE_IN(Messenger, family, name, params)
template <class Impl>
class CVBindingBaseMessenger {
public:
    virtual ~CVBindingBaseMessenger() = default;
    CV_PAGE_API_LISTS(CV_PAGE_API_NAMES)
};
#undef CV_PAGE_FUNCTION

#define CV_PAGE_FUNCTION(family, name, params) CV_PAGE_API_DECLARE_IN(Permissions, family, name, params)
template <class Impl>
class CVBindingBasePermissions {
public:
    virtual ~CVBindingBasePermissions() = default;
    CV_PAGE_API_LISTS(CV_PAGE_API_NAMES)
};
#undef CV_PAGE_FUNCTION

#define CV_PAGE_FUNCTION(family, name, params) CV_PAGE_API_DECLARE_IN(Server, family, name, params)
template <class Impl>
class CVBindingBaseServer {
public:
    virtual ~CVBindingBaseServer() = default;
    CV_PAGE_API_LISTS(CV_PAGE_API_NAMES)
};
#undef CV_PAGE_FUNCTION

#define CV_PAGE_FUNCTION(family, name, params) CV_PAGE_API_DECLARE_IN(Ui, family, name, params)
template <class Impl>
class CVBindingBaseUi {
public:
    virtual ~CVBindingBaseUi() = default;
    CV_PAGE_API_LISTS(CV_PAGE_API_NAMES)
};
#undef CV_PAGE_FUNCTION

// Gathers the eleven interfaces (each a separate base object of its own) and declares the ten
// page functions the binding object answers itself. No data.
#define CV_PAGE_FUNCTION(family, name, params) CV_PAGE_API_DECLARE_IN(Api, family, name, params)
template <class Binding, class Account, class Audio, class Channel, class Client, class General, class Hotkey,
          class Identity, class Messenger, class Permissions, class Server, class Ui>
class CVApiBindingBase : public CVBindingBaseAccount<Account>,
                         public CVBindingBaseAudio<Audio>,
                         public CVBindingBaseChannel<Channel>,
                         public CVBindingBaseClient<Client>,
                         public CVBindingBaseGeneral<General>,
                         public CVBindingBaseHotkey<Hotkey>,
                         public CVBindingBaseIdentity<Identity>,
                         public CVBindingBaseMessenger<Messenger>,
                         public CVBindingBasePermissions<Permissions>,
                         public CVBindingBaseServer<Server>,
                         public CVBindingBaseUi<Ui> {
public:
    CV_PAGE_API_LISTS(CV_PAGE_API_NAMES)
};
#undef CV_PAGE_FUNCTION

}  // namespace com::corvelant::client::ui
