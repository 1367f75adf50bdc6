-- TSDB database schema, as read by the korvid client library.
-- A TSDB database is any database whose name starts with "tsdb".

-- Raw samples. Quality codes follow the common convention of the top two
-- bits: a sample is good when (value_quality & 0xC0) = 0xC0 (192, e.g. 192
-- "good", 216 "good, local override"); 0x00-0x3F are bad, 0x40-0x7F
-- uncertain. A NULL quality counts as good.
CREATE TABLE IF NOT EXISTS public.tsdata (
    time_stamp    timestamptz      NOT NULL,
    tag_id        integer          NOT NULL,
    value         double precision NULL,
    value_quality integer          NULL
);
CREATE INDEX IF NOT EXISTS tsdata_tag_time_idx ON public.tsdata (tag_id, time_stamp);

-- Aggregates: one row per tag and bucket; time_stamp is the bucket start.
CREATE TABLE IF NOT EXISTS public.tsdata_minutely (
    time_stamp  timestamptz      NOT NULL,
    tag_id      integer          NOT NULL,
    first_value double precision NULL,
    avg_value   double precision NULL,
    max_value   double precision NULL,
    min_value   double precision NULL,
    PRIMARY KEY (tag_id, time_stamp)
);
CREATE TABLE IF NOT EXISTS public.tsdata_hourly (LIKE public.tsdata_minutely INCLUDING ALL);
CREATE TABLE IF NOT EXISTS public.tsdata_daily (LIKE public.tsdata_minutely INCLUDING ALL);

-- The tag catalogue. description is a JSON object; its "desc" entry is the
-- tag's description text.
CREATE TABLE IF NOT EXISTS public.tag_info (
    tag_id      integer PRIMARY KEY,
    tag_name    text    NOT NULL,
    description jsonb   NOT NULL DEFAULT '{}'::jsonb,
    deleted     boolean NOT NULL DEFAULT false
);
