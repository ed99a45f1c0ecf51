#pragma once

#include <memory>
#include <utility>
#include <vector>

// Values that a file may give and that are worked out otherwise. An object belongs to one thread at a time.

namespace ozu {

/// Works a value out at the moment it is asked for.
template <typename T>
class ozu_parameter_extractCommand
{
public:
    virtual ~ozu_parameter_extractCommand() = default;
    virtual T getParameter() = 0;
};

/// A value as given; a subclass may work it out each time it is read.
template <typename T>
class ozu_parameter
{
public:
    ozu_parameter() = default;
    explicit ozu_parameter(T value) : _value(std::move(value)) {}
    virtual ~ozu_parameter() = default;

    virtual T getValue() const { return _value; }
    void setValue(T value) { _value = std::move(value); }

    /// Stores what `other` resolves to now, and returns that as a plain parameter.
    ozu_parameter assignFrom(const ozu_parameter& other)
    {
        _value = other.getValue();
        return ozu_parameter(_value);
    }

protected:
    T _value{};
};

/// A choice between a stored value and a command's. The preferred one wins unless it equals the unset marker.
template <typename T>
class ozu_configurable_parameter : public ozu_parameter<T>
{
public:
    using command_ptr = std::shared_ptr<ozu_parameter_extractCommand<T>>;

    ozu_configurable_parameter() = default;
    ozu_configurable_parameter(T stored, command_ptr command, T unsetMarker, bool preferStoredValue)
        : ozu_parameter<T>(std::move(stored)),
          _extractCommand(std::move(command)),
          _unsetMarker(std::move(unsetMarker)),
          _preferStoredValue(preferStoredValue)
    {}

    /// Runs the command every time, whichever value wins. Without a command, its value is `T{}`.
    T getValue() const override
    {
        const T computed = _extractCommand ? _extractCommand->getParameter() : T{};
        const T& preferred = _preferStoredValue ? this->_value : computed;
        const T& fallback = _preferStoredValue ? computed : this->_value;
        return preferred == _unsetMarker ? fallback : preferred;
    }

    void setValueFrom(const ozu_parameter<T>& other) { this->_value = other.getValue(); }
    void setValueFrom(ozu_parameter_extractCommand<T>& command) { this->_value = command.getParameter(); }
    void setUnsetMarker(T marker) { _unsetMarker = std::move(marker); }
    void setExtractCommand(command_ptr command) { _extractCommand = std::move(command); }

    /// Takes over all but the stored value, and returns a copy of the result.
    ozu_configurable_parameter assignConfiguration(const ozu_configurable_parameter& other)
    {
        _extractCommand = other._extractCommand;
        _unsetMarker = other._unsetMarker;
        _preferStoredValue = other._preferStoredValue;
        return *this;
    }

private:
    command_ptr _extractCommand;
    T _unsetMarker{};
    bool _preferStoredValue = false;
};

/// Its elements, joined. An element is a snapshot: later changes of its source do not show.
template <typename T>
class ozu_composite_parameter : public ozu_parameter<T>
{
public:
    T getValue() const override
    {
        T joined{};
        for (const ozu_parameter<T>& element : _elements)
            joined += element.getValue();
        return joined;
    }

    void addParameter(T value) { _elements.emplace_back(std::move(value)); }
    void addParameter(const ozu_parameter<T>& parameter) { addParameter(parameter.getValue()); }

    /// Gives every element that equals `wanted` the value of `replacement`, which is read anew for each.
    void replaceParameter(const ozu_parameter<T>& wanted, const ozu_parameter<T>& replacement)
    {
        const T wanted_value = wanted.getValue();
        for (ozu_parameter<T>& element : _elements) {
            if (element.getValue() == wanted_value)
                element.assignFrom(replacement);
        }
    }

private:
    std::vector<ozu_parameter<T>> _elements;
};

} // namespace ozu
