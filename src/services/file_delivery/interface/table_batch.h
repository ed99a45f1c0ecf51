#pragma once

namespace ozu {

/// Makes the changes that one thread makes to a stored table while it lives cost one write, when it ends, in place of
/// one a change; what is on disk once it has ended is what the changes one by one would have left. `Table` has
/// `bool open_batch()`, false when no batch could be opened (the changes are then written one by one, and
/// `close_batch` is not called), and `void close_batch()`. Batches of one thread nest, and the outermost one writes. A
/// null table is allowed; the table outlives the batch.
template <typename Table>
class table_batch
{
public:
    explicit table_batch(Table* table) : _table(table && table->open_batch() ? table : nullptr) {}
    ~table_batch()
    {
        if (_table)
            _table->close_batch();
    }
    table_batch(const table_batch&) = delete;
    table_batch& operator=(const table_batch&) = delete;

private:
    Table* const _table;
};

} // namespace ozu
