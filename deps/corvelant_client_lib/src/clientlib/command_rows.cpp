#include "clientlib/command_rows.h"

#include "chanclients/command_builder.h"
#include "corvelog/log.h"
#include "clientlib/api_frame.h"
#include "corvelant_common_lib/src/errors/error_codes.h"
#include "schandler/server_connection_handler.h"

namespace command_rows {

uint32_t build(const Row& row, std::initializer_list<Arg> leading, std::initializer_list<Items> columns, int count,
               CommandBuilder& out) {
    const Arg* arg = leading.begin();
    for (const LeadParam& param : row.leading) {
        if (!param.key) break;
        CVLOG_ASSERT(arg != leading.end());
        const Arg& value = *arg++;
        CVLOG_ASSERT((param.kind == Lead::Text || param.kind == Lead::OptionalText) == value.isText);
        switch (param.kind) {
            case Lead::Id: out.addParamU64(param.key, value.number); break;
            case Lead::Low16: out.addParamU16(param.key, value.number); break;
            case Lead::Text:
                if (!value.text) return cverr::invalid_parameter;
                out.addParam(param.key, value.text);
                break;
            case Lead::OptionalText:
                if (value.text) out.addParam(param.key, value.text);
                break;
            case Lead::Word:
                if (value.number != 0) out.addParam(param.key, "");
                break;
            case Lead::NonZeroId:
                if (value.number != 0) out.addParamU64(param.key, value.number);
                break;
            case Lead::ForcedOne:
                if (value.number != 0) out.addParam(param.key, "1");
                break;
        }
    }
    CVLOG_ASSERT(arg == leading.end());
    size_t columnCount = 0;
    for (const ItemColumn& column : row.items) {
        if (!column.key) break;
        ++columnCount;
    }
    CVLOG_ASSERT(columns.size() == columnCount);
    const Items* given = columns.begin();
    for (size_t c = 0; c < columnCount; ++c) CVLOG_ASSERT((row.items[c].kind == Column::Id) == given[c].isIds);
    if (count <= 0) return cverr::ok;
    for (size_t c = 0; c < columnCount; ++c)
        if (given[c].isIds ? !given[c].ids : !given[c].ints) return cverr::invalid_parameter;
    for (int i = 0; i < count; ++i) {
        for (size_t c = 0; c < columnCount; ++c) {
            const ItemColumn& column = row.items[c];
            switch (column.kind) {
                case Column::Signed: out.addParamU32(column.key, static_cast<uint32_t>(given[c].ints[i])); break;
                case Column::Flag: out.addParam(column.key, given[c].ints[i] != 0 ? "1" : "0"); break;
                case Column::Id: out.addParamU64(column.key, given[c].ids[i]); break;
            }
        }
        out.newItem();
    }
    return cverr::ok;
}

uint32_t sendOn(ServerConnectionHandler& handler, const Row& row, const char* returnCode,
                std::initializer_list<Arg> leading, std::initializer_list<Items> columns, int count) {
    CommandBuilder command(row.command);
    if (uint32_t rc = build(row, leading, columns, count, command)) return rc;
    if (row.priority == Priority::Low) return handler.sendClientCommandWithTarget(command, returnCode);
    return handler.sendCommand(command, returnCode, nullptr, false, false);
}

unsigned int send(const Row& row, uint64_t handlerId, const char* returnCode, std::initializer_list<Arg> leading,
                  std::initializer_list<Items> columns, int count) {
    return clientlib_frame::onHandler(handlerId, [&](ServerConnectionHandler& handler) {
        return sendOn(handler, row, returnCode, leading, columns, count);
    });
}

}  // namespace command_rows
