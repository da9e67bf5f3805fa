function [X, lengths] = sequences(caller, X, D, split)
%SEQUENCES The observation sequences of a call, checked.
%   [X, lengths] = hmmsweep.internal.sequences(caller, X) takes a cell of
%   T_n-by-D real double matrices (one observation per row) or one such
%   matrix, and returns a 1-by-N cell and the N lengths. Every sequence
%   must have at least one row, the same number of columns (D, when given)
%   and only finite values; otherwise hmmsweep:<caller>:invalidData, with
%   a message that names the sequence and the rule.
%   [X, lengths] = hmmsweep.internal.sequences(caller, X, D, split) with
%   split not empty (the caller's option 'lengths') cuts one matrix, the
%   sequences one after the other, into sequences of those lengths; they
%   must sum to its rows (else hmmsweep:<caller>:invalidOption).

id = ['hmmsweep:' caller ':invalidData'];
if isnumeric(X) || islogical(X)
    X = {X};
end
if ~iscell(X) || isempty(X)
    error(id, '%s: the data must be a T-by-D matrix or a non-empty cell of them.', caller);
end
X = reshape(X, 1, []);
N = numel(X);
if nargin < 3 || isempty(D)
    D = size(X{1}, 2);
end
% All checks at once on the usual input; the loop below names the first
% sequence that fails a rule.
lengths = cellfun('size', X, 1);
checked = false;
if D >= 1 && all(lengths >= 1) && all(cellfun('isclass', X, 'double')) ...
   && all(cellfun('isreal', X)) && all(cellfun('ndims', X) == 2) && all(cellfun('size', X, 2) == D)
    Xcat = cat(1, X{:});
    checked = ~issparse(Xcat) && all(isfinite(Xcat(:)));
end
if ~checked
    for n = 1:N
        x = X{n};
        if ~isa(x, 'double') || ~isreal(x) || issparse(x) || ndims(x) ~= 2
            error(id, '%s: sequence %d must be a full real double T-by-D matrix.', caller, n);
        end
        if size(x, 1) < 1
            error(id, '%s: sequence %d has no steps (rows).', caller, n);
        end
        if size(x, 2) ~= D
            error(id, '%s: sequence %d has %d columns, not %d.', caller, n, size(x, 2), D);
        end
        if ~all(isfinite(x(:)))
            error(id, '%s: sequence %d holds NaN or Inf.', caller, n);
        end
        lengths(n) = size(x, 1);
    end
end
if D < 1
    error(id, '%s: the sequences must have at least one column.', caller);
end
if nargin > 3 && ~isempty(split)
    option = ['hmmsweep:' caller ':invalidOption'];
    if N ~= 1
        error(option, ['%s: option ''lengths'' cuts one T-by-D matrix of sequences one after ' ...
                       'the other; X is a cell of %d sequences.'], caller, N);
    end
    split = double(split(:)');
    if sum(split) ~= lengths
        error(option, '%s: option ''lengths'' must sum to the %d rows of X; it sums to %d.', ...
              caller, lengths, sum(split));
    end
    X = mat2cell(X{1}, split, D)';
    lengths = split;
end
end
