// The web method table: turns a page call (name, base64 parameters, return id) into a typed call
// of one web function, and its outcome into exactly one record on the callback queue.
// The table is filled once; call() runs on the caller's thread and never throws a standard
// exception.
#pragma once

#include <functional>
#include <istream>
#include <memory>
#include <streambuf>
#include <string>
#include <unordered_map>
#include <vector>

#include "app/Callback_Queue.h"
#include "app/WebFunctions_Interface.h"

namespace messenger::web {

template <typename Interface>
class Webfunctions_Command_Handler;

// An input buffer whose read area is the whole byte vector.
class vectorwrapbuf : public std::streambuf {
public:
    explicit vectorwrapbuf(std::vector<uint8_t>& bytes) {
        char* begin = reinterpret_cast<char*>(bytes.data());
        setg(begin, begin, begin + bytes.size());
    }
};

class Program_Method {
public:
    Program_Method(Callback_Queue_Queue_Interface& queue, WebFunctions_Interface& web_functions,
                   WebFunctions_MyCv_Interface& mycv);
    ~Program_Method();
    Program_Method(const Program_Method&) = delete;
    Program_Method& operator=(const Program_Method&) = delete;

    void call(const std::string& name, const std::string& params, const std::string& return_id);
    size_t size() const { return table_.size(); }

private:
    using Invoker = std::function<void(std::istream&, std::unique_ptr<Callback_Data>&)>;

    Callback_Queue_Queue_Interface& queue_;
    std::unique_ptr<Webfunctions_Command_Handler<WebFunctions_Interface>> web_handler_;
    std::unique_ptr<Webfunctions_Command_Handler<WebFunctions_MyCv_Interface>> mycv_handler_;
    std::unordered_map<std::string, Invoker> table_;
};

}  // namespace messenger::web
